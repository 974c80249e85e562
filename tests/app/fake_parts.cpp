/*
 * Fakes for the application tests: each hook that reset_app installs in shell and parts appends
 * what it was asked into the global calls record instead of drawing. reset_app clears calls, the
 * rack module table and every application record, then registers the fakes, so a test can compare
 * calls afterwards. put_module and mark_saved write rack_modules directly, as discovery would.
 * control_connection gives the library one end of a socket pair as its control socket.
 */
#include "fake_parts.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/log.h"
#include "core/modules.h"
#include "core/session.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/rack_settings.h"
#include "sampling/samples.h"
#include "sampling/stream_stats.h"
#include "scope/scope.h"
#include "amplitude_spectrum/amplitude_spectrum.h"
#include "table/data_table.h"

namespace fake {

// Shared by every fake lambda below, which capture nothing and so must reach it as a global;
// reset_app replaces it whole.
record calls;

namespace {

// Every record of the application's toolkit-free parts, as the program starts.
void reset_records() {
    using namespace app;
    recorder_for_tests() = {};
    modules_for_tests() = {};
    sampling_for_tests() = {};
    acquisition_for_tests() = {};
    reset_stream_stats();
    rack_settings_for_tests() = {};
    data_table_for_tests() = {};
    osc_release();
    scope_for_tests() = {};
    spectrum_save_config(nullptr);
    spectrum_blocks_for_tests() = {};
    spectrum_view_for_tests() = {};
    spectrum_hooks = {};
    osc_widgets = {};
    spectrum_widgets = {};
    // Restores the real configure function, since a test may have swapped in its own.
    channel_configure = rack_configure_module;
}

}  // namespace

void reset_app(int trace_count) {
    using namespace app;
    calls = record{};
    std::memset(rack_modules, 0, sizeof rack_modules);
    reset_records();
    session_for_tests() = {};
    traces_for_tests() = {};
    // Set after the registry is cleared, so it starts with trace_count fresh traces.
    set_trace_count(trace_count);
    log_drop_pending();
    shell = {};
    shell.log_append = [](const char* text) { calls.log.push_back(text); };
    shell.run_controls = [](bool running) { calls.run_controls.push_back(running); };
    shell.write_controls = [](bool on, bool) { calls.write_controls.push_back(on); };
    parts = {};
    parts.table_repaint = [] { ++calls.repaints; };
    parts.osc_set_trace = [](int trace, const trace_setup& s) {
        const trace_source& t = traces().traces[trace];
        // The slot and channel are read from the registry at call time, so a test sees what the
        // trace pointed to when it was set up; a rate of 0 counts as a stop (-1).
        calls.set_trace.emplace_back(trace, s.rate == 0 ? -1 : s.on ? 1 : 0, t.slot, t.channel);
        calls.setups.push_back(s);
    };
    parts.osc_add_sample = [](int trace, uint32_t code, double time) { calls.osc.push_back({trace, code, time}); };
    parts.osc_ext_trigger_edge = [](int edge) { calls.edges.push_back(edge); };
    parts.osc_tick = [] { ++calls.ticks; };
    parts.osc_stream_break = [] { ++calls.stream_breaks; };
}

void put_module(int slot, int type, int max_channels, int n_ranges, double rate) {
    rack_module& m = rack_modules[slot];
    m.type = uint8_t(type);
    m.max_channels = int8_t(max_channels);
    // All channels start active: n_channels equals max_channels.
    m.n_channels = int8_t(max_channels);
    m.n_ranges = int8_t(n_ranges);
    m.rate = rate;
}

void mark_saved(int slot, uint32_t channels) {
    // For example, channels 0b101 sets the 0x10 flag on channels 0 and 2 only; bits above 31 are
    // never read.
    for (int c = 0; c < 32; ++c)
        if (channels >> c & 1) rack_modules[slot].channels[c].app_flags |= 0x10;
}

control_connection::control_connection() {
    // If socketpair fails, both fds stay -1 and no control socket is set.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) rack_testing::set_control_socket(fds[0]);
}

control_connection::~control_connection() {
    // The library drops its socket before the descriptors close.
    rack_testing::set_control_socket(-1);
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

void control_connection::lose() {
    if (fds[1] >= 0) close(fds[1]);
    // Marked closed so the destructor does not close it a second time.
    fds[1] = -1;
}

}  // namespace fake
