// Fakes of the parts around the shell, registered through the hooks, recording what
// the shell and the data road ask of them; and a reset of the application's records.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/hooks.h"
#include "core/traces.h"
#include "testing.h"

namespace fake {

struct osc_sample {
    int trace;
    uint32_t code;
    double time;
    bool operator==(const osc_sample&) const = default;
};
using trace_call = std::tuple<int, int, int, int>;  // trace, on (1, 0; -1 for a stop), slot, channel

struct record {
    std::vector<osc_sample> osc;
    std::vector<int> edges;
    int ticks = 0;
    int stream_breaks = 0;
    int repaints = 0;
    // The oscilloscope's set-ups: trace, on, and the slot and channel the trace registry
    // holds for the trace at that moment.
    std::vector<trace_call> set_trace;
    std::vector<app::trace_setup> setups;
    std::vector<std::string> log;
    std::vector<bool> run_controls;    // running, per update
    std::vector<bool> write_controls;  // on, per update
};
extern record calls;

// Fresh application records with every fake registered, the log captured, and a trace
// registry of trace_count traces (as an oscilloscope of that many would leave it).
void reset_app(int trace_count = 4);

// A sample word of the ring.
inline uint32_t word(int slot, int ch, uint32_t code) { return code | uint32_t(ch) << 24 | uint32_t(slot) << 29; }

// A module as discovery leaves it in rack_modules.
void put_module(int slot, int type, int max_channels, int n_ranges, double rate = 1000);

// The channels of one slot marked for saving (bit c: channel c).
void mark_saved(int slot, uint32_t channels);

// The control connection of a connected run, without a rack: the library holds one end
// of a socket pair, the other stands for the server. A test that sets a sample ring
// (a connected run) keeps one, or the tick finds the server gone.
struct control_connection {
    int fds[2] = {-1, -1};
    control_connection();
    ~control_connection();
    control_connection(const control_connection&) = delete;
    control_connection& operator=(const control_connection&) = delete;
    // The server goes away: its end closes.
    void lose();
};

}  // namespace fake
