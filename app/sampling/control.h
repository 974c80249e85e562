// Acquisition control: Start/Stop, the write toggle and autobalance from the toolbar,
// and the run controls that follow them.
#pragma once

namespace app {

struct acquisition_state {
    int acquiring = 0;
};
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
// One timer tick of the sample road.
void acquisition_tick();

}  // namespace app
