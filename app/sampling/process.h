// Sample processing on each timer tick, and the acquisition controls of the toolbar.
#pragma once

#include <cstdint>

#include "rack.h"

namespace app {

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

extern channel_acc_record channel_acc[RACK_SLOTS];
extern int tick_count;
// The library's count of published ring entries (rack_get_write_count) at
// ring_read_index: how far behind the listener the reader is.
extern uint64_t ring_read_count;
extern rack_stats stats_prev;

void process_samples();
// Restarts the clocks of a slot's channels at time 0 for a module of this rate (per
// channel) and channel count.
void set_channel_clocks(int slot, double rate, int n_channels);
int start_acquisition();
void start_stop_cb();
void write_toggle_cb(int state);
void autobalance_cb();
void log_stream_stats();

}  // namespace app
