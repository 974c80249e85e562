// Which module channel is on which oscilloscope trace, and the traces' colours: the one
// record of it. The data table colours its cells from it, the sample processing sends a
// channel's samples to its trace through it, the oscilloscope and the spectrum get each
// trace's set-up from it. Written only by traces.cpp.
#pragma once

#include <cstdint>

#include "rack.h"

namespace app {

constexpr int TRACE_COUNT = 4;  // the most traces a view can have
// RGB of traces 1 to 4.
extern const uint32_t trace_colors[TRACE_COUNT];

// One trace's source. A trace keeps its source while it is detached, so that it can be
// stored and attached again on the next rack that has the channel.
struct trace_source {
    int slot = -1;  // -1 for none
    int channel = -1;
    bool attached = false;
};

struct trace_registry {
    int trace_count = 0;  // traces of this run's oscilloscope; 0 without one
    trace_source traces[TRACE_COUNT];
    // The trace of a module channel plus one, 0 for none: what the sample processing
    // looks up for every sample.
    uint8_t trace_of[RACK_SLOTS][32] = {};
};
const trace_registry& traces();
// Tests only: the record itself, to set up a case or reset it (= {}).
trace_registry& traces_for_tests();

// What a view takes for one trace: its rate, its range span and calibration base and
// gain, all scaled to the unit's base (volts for a millivolt range). A setup that is
// not on detaches the trace; a rate of 0 only stops it from taking samples.
struct trace_setup {
    bool on = false;
    double rate = 0;  // samples per second
    double span = 1;
    double base = 0;  // value of code 0
    double gain = 1;  // value per code
};

// The views' traces in this run (0 .. TRACE_COUNT).
void set_trace_count(int count);
// A trace number the views of this run have.
inline bool trace_in_view(int trace) { return trace >= 0 && trace < traces().trace_count; }
// The trace of a module channel, -1 for none.
int trace_of_channel(int slot, int channel);
// The first trace not attached, or -1 when all are (or there is none).
int find_free_trace();
// The source stored for a trace (configuration): kept, not attached.
void set_trace_source(int trace, int slot, int channel);

// Attaches (on = 1) or detaches (on = 0) the module channel to or from trace `trace`
// (0 to 3) with the channel's rate, range and calibration; the one way a channel goes
// onto a trace. A trace of -1 is ignored.
void channel_to_trace(int trace, int on, int slot, int channel);
// The set-up channel_to_trace hands the views for a module channel.
trace_setup channel_trace_setup(int slot, int channel);
// Every attached trace again with its channel's current set-up (a start: new clocks).
void reattach_all();
// Attaches the traces whose stored source this rack has; the others are detached but
// keep their source.
void reattach_traces();
// Without a connection no trace takes samples: each is detached, keeping its source.
void detach_traces();
// Channels from `first` on of a slot leave their traces (a smaller channel count).
void detach_channels_from(int slot, int first);
// Every trace stops taking samples while its source stays (the window closes).
void stop_traces();

}  // namespace app
