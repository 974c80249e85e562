// A ring and a rack layout for driving the stream decoders without sockets.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "rack_internal.h"
#include "case_name.h"
#include "stats_compare.h"

inline uint32_t entry(int slot, int ch, uint32_t code) { return code | uint32_t(ch) << 24 | uint32_t(slot) << 29; }

// The break event for this many lost frames, as the ring holds it.
inline std::vector<uint32_t> break_event(uint64_t frames) {
    return {RING_EVENT, EVENT_BREAK, uint32_t(frames), uint32_t(frames >> 32)};
}

namespace rack_internal {

struct stream_fixture : ::testing::Test {
    std::vector<uint32_t> ring = std::vector<uint32_t>(4096);

    void SetUp() override {
        stream.storage = ring.data();
        stream.mask = uint32_t(ring.size() - 1);
        stream.write_pos = 0;
        stream.write_count = 0;
        stream.frame_count = 0;
        stream.live = rack_stats{};
        stream.snapshot = rack_stats{};
        stream.resync_request = 0;
        stream.marker_request = 0;
        stream.listener_stop = 0;
        stream.marker_state = -1;
        stream.divisor = 48;  // the rack's highest rate: a packet every 64 us
        std::memset(modules.shadow, 0, sizeof modules.shadow);
        stream_layout_update();
    }
    void TearDown() override {
        std::memset(modules.shadow, 0, sizeof modules.shadow);
        stream_layout_update();
        stream.storage = nullptr;
    }

    void put_module(int slot, int n_channels, int adc_bits = 16, bool own_divisor = false) {
        modules.shadow[slot].type = 10;
        modules.shadow[slot].n_channels = int8_t(n_channels);
        modules.shadow[slot].adc_bits = uint8_t(adc_bits);
        modules.shadow[slot].flags = own_divisor ? MODULE_OWN_DIVISOR : 0;
        stream_layout_update();
    }

    std::vector<uint32_t> published() const {
        return std::vector<uint32_t>(ring.begin(), ring.begin() + stream.write_pos);
    }
};

}  // namespace rack_internal

using rack_internal::stream_fixture;
