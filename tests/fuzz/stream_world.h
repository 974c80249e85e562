// What the stream targets share: reading the input, the rack layout the listener
// sees, a small ring, and the statistics counters taken one by one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "rack_internal.h"

namespace fuzz {

using namespace rack_internal;

struct slot_view {
    bool present;
    bool wide;  // 18-bit module
    bool own_divisor;
    uint32_t channel_mask;
};

// One byte per slot: 0 is an empty slot; otherwise bits 0-2 give the active channels
// (1 to 32), bit 6 an 18-bit module, bit 7 a module on its own divisor.
inline void set_rack(reader& in, slot_view view[RACK_SLOTS]) {
    rack_module* shadow = modules.shadow;
    std::memset(shadow, 0, sizeof modules.shadow);
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const uint8_t b = in.u8();
        view[s] = slot_view{};
        if (b == 0) continue;
        const int channels = 1 << (b & 7) % 6;
        shadow[s].type = 10;
        shadow[s].n_channels = int8_t(channels);
        shadow[s].adc_bits = (b & 0x40) ? 18 : 16;
        shadow[s].flags = (b & 0x80) ? MODULE_OWN_DIVISOR : 0;
        view[s] = slot_view{true, (b & 0x40) != 0, (b & 0x80) != 0, uint32_t(channels - 1)};
    }
    stream_layout_update();
}

// The ring and the listener's shared state as a fresh connection leaves them, the
// write position where a long-running process may have left it.
inline void reset_stream(std::vector<uint32_t>& ring, uint32_t write_pos) {
    stream.storage = ring.data();
    stream.mask = uint32_t(ring.size() - 1);
    stream.write_pos = write_pos & stream.mask;
    stream.write_count = 0;
    stream.frame_count = 0;
    stream.resync_request = 0;
    stream.marker_request = 0;
    stream.listener_stop = 0;
    stream.service_mode = 0;
    stream.live = rack_stats{};
    stream.snapshot = rack_stats{};
    stream.shown = rack_stats{};
}

// The counters of rack_stats in order: the 64-bit packet count, then 32-bit counts.
static_assert(offsetof(rack_stats, packets) == 0 && sizeof(rack_stats) % 4 == 0);
constexpr int N_COUNTERS = 1 + int(sizeof(rack_stats) - sizeof(uint64_t)) / 4;
inline uint64_t counter(const rack_stats& s, int i) {
    if (i == 0) return s.packets;
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&s) + sizeof(uint64_t) + 4 * (i - 1), 4);
    return v;
}
// The first counter in which a and b differ, -1 when none does.
inline int first_difference(const rack_stats& a, const rack_stats& b) {
    for (int i = 0; i < N_COUNTERS; ++i)
        if (counter(a, i) != counter(b, i)) return i;
    return -1;
}
inline bool same(const rack_stats& a, const rack_stats& b) { return first_difference(a, b) < 0; }

// No counter went down from `before` to `after`.
inline void check_counters_rise(const rack_stats& before, const rack_stats& after, const char* where) {
    for (int i = 0; i < N_COUNTERS; ++i)
        FUZZ_CHECK(counter(after, i) >= counter(before, i), "%s: counter %d went down from %llu to %llu", where, i,
                   (unsigned long long)counter(before, i), (unsigned long long)counter(after, i));
}

// A sample entry of slot s: never an event opener, the slot, the channel and a code
// within the module's width.
inline void check_sample(uint32_t e, int s, uint32_t channel, const slot_view& v, const char* where) {
    FUZZ_CHECK(e != RING_EVENT, "%s: event opener where slot %d's sample belongs", where, s);
    FUZZ_CHECK(int(e >> 29) == s, "%s: entry 0x%08x names slot %u, slot %d expected", where, e, e >> 29, s);
    FUZZ_CHECK((e >> 24 & 31) == channel, "%s: entry 0x%08x of slot %d names channel %u, %u expected", where, e, s,
               e >> 24 & 31, channel);
    FUZZ_CHECK((e >> 24 & 31) <= v.channel_mask, "%s: slot %d channel %u is not active", where, s, e >> 24 & 31);
    const uint32_t limit = v.wide ? 1u << 18 : 1u << 16;
    FUZZ_CHECK((e & 0xFFFFFF) < limit, "%s: slot %d code 0x%x beyond the module's width", where, s, e & 0xFFFFFF);
}

}  // namespace fuzz
