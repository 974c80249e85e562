#include "sampling/control.h"

#include "core/hooks.h"
#include "core/log.h"
#include "core/session.h"
#include "core/traces.h"
#include "rack.h"
#include "recording/recorder.h"
#include "sampling/samples.h"
#include "sampling/stream_stats.h"

namespace app {

namespace {

acquisition_state rec;

// Starts acquisition from the toolbar; a start the library refused leaves the
// controls showing a stopped rack.
bool start_from_toolbar() {
    rec.acquiring = 1;
    update_run_controls();
    // After a failed stop the library may still count the rack as running and would
    // take a start for done: stop it for sure first.
    int r = session().rack_failed ? rack_stop() : 0;
    if (r < 0)
        log_rack_failure("Start", r);
    else if (start_acquisition() >= 0)
        return true;
    rec.acquiring = 0;
    update_run_controls();
    return false;
}

// The server is gone: say so once, with what to do, and show the rack stopped. The
// library is not asked to stop it: a stop would go unanswered, or wait for a reply
// from a server that hangs. After the failure noted here, the next Start stops the
// rack first, and Apply in the settings dialog connects again.
void server_lost(const char* what, bool connection_closed) {
    const bool was_acquiring = rec.acquiring != 0;
    const bool recording = recorder().write_state != write_phase::idle;
    if (connection_closed)
        note_server_lost();
    else
        note_rack_failure();
    // A recording runs only while acquiring.
    const char* ended = recording ? " Acquisition stopped, recording ended." : was_acquiring ? " Acquisition stopped." : "";
    log_printf("Server lost: %s.%s %s", what, ended, RECONNECT_HINT);
    if (was_acquiring) {
        rec.acquiring = 0;
        update_run_controls();
    }
    write_stop();
}

// Once a tick: the control connection on its socket (said once a run: it stays closed),
// and while acquiring whether the listener still publishes anything (said once a start).
void watch_server() {
    if (!sampling().sample_ring) return;
    if (!session().server_lost && rack_connection_lost()) {
        server_lost("the control connection closed", true);
        return;
    }
    if (!rec.acquiring) return;
    const uint64_t count = rack_get_write_count(nullptr);
    if (count != rec.stream_count) {
        rec.stream_count = count;
        rec.silent_ticks = 0;
    } else if (++rec.silent_ticks >= STREAM_SILENT_TICKS) {
        server_lost("no samples in the stream for 1.5 s", false);
    }
}

}  // namespace

const acquisition_state& acquisition() { return rec; }
acquisition_state& acquisition_for_tests() { return rec; }

int start_acquisition() {
    rec.stream_count = rack_get_write_count(nullptr);
    rec.silent_ticks = 0;
    reset_stream_stats();
    restart_channels();
    reattach_all();
    const int r = rack_start();
    if (r < 0) log_rack_failure("Start", r);
    return r;
}

void start_stop_cb() {
    if (!rec.acquiring) {
        start_from_toolbar();
        return;
    }
    rec.acquiring = 0;
    update_run_controls();
    write_stop();
    const int r = rack_stop();
    if (r < 0) log_rack_failure("Stop", r);
}

void write_toggle_cb(int state) {
    if (state == 0) {
        write_stop();
        return;
    }
    if (!rec.acquiring && !start_from_toolbar()) {
        update_write_controls(0);
        return;
    }
    write_start();
}

void autobalance_cb() {
    // After a failed stop the library may still count the rack as running while the
    // toolbar shows it stopped: it would refuse "while running". Stop it for sure first.
    int r = session().rack_failed && !rec.acquiring ? rack_stop() : 0;
    if (r >= 0) r = rack_autobalance();
    if (r < 0) log_rack_failure("Autobalance", r);
}

void update_run_controls() {
    if (shell.run_controls) shell.run_controls(rec.acquiring != 0);
}

void stop_acquiring_for_restart() { rec.acquiring = 0; }

void acquisition_tick() {
    process_samples(rec.acquiring != 0);
    watch_server();
}

}  // namespace app
