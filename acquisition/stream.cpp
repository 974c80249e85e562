// Shared stream state between the listener thread and the library's callers.
#include <cstring>

#include "rack_internal.h"

std::mutex rack_mutex;
uint32_t ring_write_pos = 0;
uint64_t frame_count = 0;
rack_stats stats_live{};
rack_stats stats_snapshot{};
std::atomic<int> resync_request{0};
std::atomic<int> marker_request{0};
std::atomic<int> listener_stop{0};
std::atomic<uint32_t> stream_layout[RACK_SLOTS];
int rack_service_mode = 0;

void* stream_ring = nullptr;
uint32_t stream_mask = 0;

unsigned rack_get_write_pos() {
    std::lock_guard<std::mutex> lock(rack_mutex);
    return ring_write_pos;
}

int rack_get_frame_count() {
    std::lock_guard<std::mutex> lock(rack_mutex);
    return int(uint32_t(frame_count));
}

void stream_resync() {
    std::lock_guard<std::mutex> lock(rack_mutex);
    resync_request.store(1);
    stats_snapshot = rack_stats{};
}

void rack_get_stats(rack_stats* out) {
    std::lock_guard<std::mutex> lock(rack_mutex);
    *out = stats_snapshot;
}

void rack_mark_start() {
    if (rack_service_mode) return;
    marker_request.store(1, std::memory_order_seq_cst);
}

void stream_publish(uint32_t write_index, uint64_t frames, bool with_stats) {
    std::lock_guard<std::mutex> lock(rack_mutex);
    ring_write_pos = write_index;
    frame_count += frames;
    if (with_stats) stats_snapshot = stats_live;
}

void stream_refresh_snapshot() {
    std::lock_guard<std::mutex> lock(rack_mutex);
    stats_snapshot = stats_live;
}

void stream_layout_update() {
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = module_shadow[s];
        uint32_t v = 0;
        if (m.type != 0) {
            uint32_t mask = m.n_channels > 0 ? uint32_t(m.n_channels - 1) & 31 : 0;
            v = LAYOUT_PRESENT | mask;
            if (m.flags & MODULE_OWN_DIVISOR) v |= LAYOUT_OWN_DIVISOR;
            if (m.adc_bits == 18) v |= LAYOUT_WIDE;
        }
        stream_layout[s].store(v, std::memory_order_relaxed);
    }
}
