#include "fake_parts.h"

#include <cstring>

#include "process.h"

namespace fake {

record calls;

void reset_app() {
    using namespace app;
    calls = record{};
    std::memset(rack_modules, 0, sizeof rack_modules);
    std::memset(channel_acc, 0, sizeof channel_acc);
    acquiring = 0;
    write_state = 0;
    write_trigger_mode = 1;
    write_duration = 0;
    write_start_time = -1;
    debug_enabled = 0;
    tick_count = 0;
    stats_prev = rack_stats{};
    save_module_mask = 0;
    autobalance_count = -1;
    restart_requested = 0;
    not_connected = 0;
    rack_failed = 0;
    raw_ring = 0;
    std::strcpy(server_ip, "127.0.0.1");
    log_drop_pending();
    shell = {};
    shell.log_append = [](const char* text) { calls.log.push_back(text); };
    shell.run_controls = [](bool running) { calls.run_controls.push_back(running); };
    shell.write_controls = [](bool on, bool) { calls.write_controls.push_back(on); };
    parts = {};
    parts.table_repaint = [] { ++calls.repaints; };
    parts.channel_to_trace = [](int trace, int on, int slot, int channel) {
        calls.attached.emplace_back(trace, on, slot, channel);
    };
    parts.osc_get_trace = [](int trace, int* slot, int* channel) {
        // find_free_trace asks for neither.
        if (slot) *slot = calls.stored_slot[trace];
        if (channel) *channel = calls.stored_channel[trace];
        return 0;
    };
    parts.osc_set_trace = [](int trace, int on, int slot, int channel, double, double, double, double) {
        calls.set_trace.emplace_back(trace, on, slot, channel);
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
    m.n_channels = int8_t(max_channels);
    m.n_ranges = int8_t(n_ranges);
    m.rate = rate;
}

}  // namespace fake
