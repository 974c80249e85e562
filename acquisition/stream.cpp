// Shared stream state between the listener thread and the library's callers.
#include <netinet/in.h>
#include <sys/socket.h>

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
uint32_t stream_source = 0;

namespace {
rack_stats stats_shown{};  // what the listener last copied into the snapshot
}  // namespace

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
    {
        std::lock_guard<std::mutex> lock(rack_mutex);
        ring_write_pos = write_index;
        frame_count += frames;
        if (with_stats) stats_snapshot = stats_live;
    }
    if (with_stats) stats_shown = stats_live;
}

void stream_refresh_snapshot() {
    // Unchanged counters are not copied again: a snapshot just zeroed by a start stays
    // zero until the listener counts something new.
    if (std::memcmp(&stats_live, &stats_shown, sizeof stats_live) == 0) return;
    {
        std::lock_guard<std::mutex> lock(rack_mutex);
        stats_snapshot = stats_live;
    }
    stats_shown = stats_live;
}

int stream_receive(int fd, uint8_t* buf, int size) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t got = recvfrom(fd, buf, size_t(size), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (got <= 0) return 0;
    // Anyone can send to the stream port; only the server's datagrams are the stream.
    if (from_len < sizeof from || from.sin_family != AF_INET || from.sin_addr.s_addr != stream_source) {
        ++stats_live.foreign;
        stream_refresh_snapshot();
        return 0;
    }
    return int(got);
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
