// A ring and a rack layout for driving the stream decoders without sockets.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "rack_internal.h"
#include "stats_compare.h"

inline uint32_t entry(int slot, int ch, uint32_t code) { return code | uint32_t(ch) << 24 | uint32_t(slot) << 29; }

struct stream_fixture : ::testing::Test {
    std::vector<uint32_t> ring = std::vector<uint32_t>(4096);

    void SetUp() override {
        stream_ring = ring.data();
        stream_mask = uint32_t(ring.size() - 1);
        ring_write_pos = 0;
        frame_count = 0;
        stats_live = rack_stats{};
        stats_snapshot = rack_stats{};
        resync_request = 0;
        marker_request = 0;
        listener_stop = 0;
        marker_state = -1;
        std::memset(module_shadow, 0, sizeof module_shadow);
        stream_layout_update();
    }
    void TearDown() override {
        std::memset(module_shadow, 0, sizeof module_shadow);
        stream_layout_update();
        stream_ring = nullptr;
    }

    void put_module(int slot, int n_channels, int adc_bits = 16, bool own_divisor = false) {
        module_shadow[slot].type = 10;
        module_shadow[slot].n_channels = int8_t(n_channels);
        module_shadow[slot].adc_bits = uint8_t(adc_bits);
        module_shadow[slot].flags = own_divisor ? MODULE_OWN_DIVISOR : 0;
        stream_layout_update();
    }

    std::vector<uint32_t> published() const {
        return std::vector<uint32_t>(ring.begin(), ring.begin() + ring_write_pos);
    }
};

// A parameterised case's name as a test name: what is not a letter or digit becomes '_'.
struct case_name {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    }
};
