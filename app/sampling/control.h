// Acquisition control: Start/Stop, the write toggle and autobalance from the toolbar,
// and the run controls that follow them.
#pragma once

#include <cstdint>

namespace app {

struct acquisition_state {
    int acquiring = 0;
    // While acquiring: the library's count of published ring entries as last seen, and
    // the ticks since it last moved.
    uint64_t stream_count = 0;
    int silent_ticks = 0;
};
// Ticks without a new ring entry while acquiring after which the stream counts as lost
// (1.5 s): a running rack sends many times a second. Counted in ticks, not in time, so
// that a program that was itself stopped (a debugger, a suspended machine) does not
// take its own pause for the server's silence.
constexpr int STREAM_SILENT_TICKS = 20;
const acquisition_state& acquisition();
// Tests only: the record itself, to set up a case or reset it (= {}).
acquisition_state& acquisition_for_tests();

// Starts the rack on new clocks, with every attached trace set up again; the library's
// result (logged when it failed).
int start_acquisition();
void start_stop_cb();
void write_toggle_cb(int state);
void autobalance_cb();
// The toolbar's Start/Stop, autobalance and Change for the current state.
void update_run_controls();
// Apply asked for a new connection: this run stops counting as acquiring.
void stop_acquiring_for_restart();
// One timer tick of the sample road, and of the watch on the server: once the control
// connection closes, or the stream falls silent while acquiring, one log line says what
// was lost and how to connect again, acquisition counts as stopped and a recording ends.
void acquisition_tick();

}  // namespace app
