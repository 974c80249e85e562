// The sample road of every timer tick: the ring read up to the listener's published
// position, each sample to its channel's accumulator and clock, to the recording and to
// its trace; the ring's events to the recorder and the trigger. Toolkit-free.
#pragma once

#include <cstdint>

#include "core/hooks.h"
#include "rack.h"

namespace app {

constexpr int RING_ENTRIES = 8388608;  // 2^23
constexpr uint32_t RING_MASK = 0x7FFFFF;
constexpr int TIMER_MS = 75;  // one tick of the sample road
// Traced samples handed to the oscilloscope in one call (parts.osc_add_samples).
constexpr int TRACE_BATCH = 512;

struct channel_entry {
    double sum;          // raw codes since the data table last read them
    double time;         // seconds from acquisition start of the channel's next sample
    const char* format;  // print format chosen by the data table; null until chosen
    uint64_t count;      // samples in sum (a channel unread for hours passes 2^32)
    // Scan positions (module samples) from the start to the channel's next sample. Its
    // time is position * scan_step, so no rounding gathers from sample to sample: adding
    // a period of 1/3000 s six thousand times falls short of 2 s. A whole number, exact
    // in a double for 35 years at the rack's highest rate, and with no conversion per sample.
    double position;
};

struct channel_acc_record {
    double period;     // seconds between two samples of one channel of the module
    double scan_step;  // seconds between two samples of the whole module; 0 without a rate
    double n_channels;
    channel_entry channels[32];
};

struct sampling_state {
    ring_entry* sample_ring = nullptr;  // this run's ring; null without a connection
    uint32_t ring_read_index = 0;
    // The library's count of published ring entries (rack_get_write_count) at
    // ring_read_index: how far behind the listener the reader is.
    uint64_t ring_read_count = 0;
    int tick_count = 0;
    channel_acc_record channel_acc[RACK_SLOTS] = {};
    // The traced samples read since the last hand-over; empty between ticks.
    trace_sample trace_batch[TRACE_BATCH] = {};
};
const sampling_state& sampling();
// Tests only: the record itself, to set up a case or reset it (= {}).
sampling_state& sampling_for_tests();

// The ring of a new run (null without a connection): reading starts at the listener's
// position.
void sampling_begin_run(ring_entry* ring);
void sampling_end_run();

// One tick: drains the ring while acquisition runs, repaints the table every 4th tick,
// then the oscilloscope's tick.
void process_samples(bool acquiring);
// Restarts the clocks of a slot's channels at time 0 for a module of this rate (per
// channel) and channel count.
void set_channel_clocks(int slot, double rate, int n_channels);
// A new acquisition: every channel's accumulator and clock from 0, and the words left
// in the ring from before belong to the old time base.
void restart_channels();

// The data table's reading of a channel: the sum and count since the last one, taken
// out of the accumulator; and the print format it chose for the channel in this
// acquisition (null until chosen).
struct channel_sums {
    double sum;
    uint64_t count;
};
channel_sums take_channel_sums(int slot, int channel);
const char* channel_format(int slot, int channel);
void set_channel_format(int slot, int channel, const char* format);

}  // namespace app
