// Fakes of the parts around the shell, registered through the hooks, recording what
// the shell and the data road ask of them; and a reset of the application's state.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "app_state.h"
#include "parts.h"

namespace fake {

struct osc_sample {
    int trace;
    uint32_t code;
    double time;
    bool operator==(const osc_sample&) const = default;
};
using trace_call = std::tuple<int, int, int, int>;  // trace, on, slot, channel

struct record {
    std::vector<osc_sample> osc;
    std::vector<int> edges;
    int ticks = 0;
    int stream_breaks = 0;
    int repaints = 0;
    std::vector<trace_call> attached;   // channel_to_trace
    std::vector<trace_call> set_trace;  // osc_set_trace
    int stored_slot[4] = {-1, -1, -1, -1}, stored_channel[4] = {-1, -1, -1, -1};
    std::vector<std::string> log;
    std::vector<bool> run_controls;    // running, per update
    std::vector<bool> write_controls;  // on, per update
};
extern record calls;

// Fresh application state with every fake registered and the log captured.
void reset_app();

// A sample word of the ring.
inline uint32_t word(int slot, int ch, uint32_t code) { return code | uint32_t(ch) << 24 | uint32_t(slot) << 29; }

// A module as discovery leaves it in rack_modules.
void put_module(int slot, int type, int max_channels, int n_ranges, double rate = 1000);

}  // namespace fake
