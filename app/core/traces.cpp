/*
 * Keeps the one record of which module channel feeds which oscilloscope trace, and passes each
 * trace's set-up to the views through the osc_set_trace hook. set_source is the only writer of
 * both a trace's source and the reverse table trace_of, so the two stay in step. channel_to_trace
 * pairs it with channel_trace_setup, which scales the module's range and calibration. The reattach
 * and detach loops cover the first trace_count traces and keep stored sources, while stop_traces
 * tells all TRACE_COUNT views to stop without touching the record.
 */
#include "core/traces.h"

#include <cmath>

#include "core/hooks.h"

namespace app {

const uint32_t trace_colors[TRACE_COUNT] = {0xE04040, 0xC0C000, 0x00C000, 0x00C0C0};

namespace {

trace_registry rec;

bool channel_ok(int slot, int channel) { return slot >= 0 && slot < RACK_SLOTS && channel >= 0 && channel < 32; }

void set_source(int trace, int slot, int channel, bool attached) {
    trace_source& t = rec.traces[trace];
    // The old channel's entry is cleared only while it still names this trace: if trace 2 took
    // (2,5) after trace 0, trace_of[2][5] holds 3 and stays when trace 0 moves.
    if (t.attached && channel_ok(t.slot, t.channel) && rec.trace_of[t.slot][t.channel] == trace + 1)
        rec.trace_of[t.slot][t.channel] = 0;
    t = {slot, channel, attached};
    if (attached && channel_ok(slot, channel)) rec.trace_of[slot][channel] = uint8_t(trace + 1);
}

void setup_view(int trace, const trace_setup& s) {
    if (parts.osc_set_trace) parts.osc_set_trace(trace, s);
}

}  // namespace

const trace_registry& traces() { return rec; }
trace_registry& traces_for_tests() { return rec; }

// Clamps into 0..TRACE_COUNT, so -2 gives 0 and 7 gives 4.
void set_trace_count(int count) { rec.trace_count = count < 0 ? 0 : count > TRACE_COUNT ? TRACE_COUNT : count; }

int trace_of_channel(int slot, int channel) {
    return channel_ok(slot, channel) ? int(rec.trace_of[slot][channel]) - 1 : -1;
}

int find_free_trace() {
    for (int i = 0; i < rec.trace_count; ++i)
        if (!rec.traces[i].attached) return i;
    return -1;
}

void set_trace_source(int trace, int slot, int channel) {
    if (trace >= 0 && trace < TRACE_COUNT) set_source(trace, slot, channel, false);
}

trace_setup channel_trace_setup(int slot, int channel) {
    trace_setup s;
    if (!channel_ok(slot, channel)) return s;
    const rack_module& m = rack_modules[slot];
    s.rate = m.rate;
    const int r = m.channels[channel].range;
    // Calibration holds n_ranges entries per channel, so with 3 ranges, channel 2 on range 1 reads
    // entry 7. An exponent of -3 scales a millivolt range to volts.
    if (m.ranges && m.calib && r >= 0 && r < m.n_ranges) {
        const rack_range& range = m.ranges[r];
        const rack_calib& k = m.calib[m.n_ranges * channel + r];
        const double scale = std::pow(10.0, range.exp10);
        const float width = range.max - range.min;  // in single precision
        s.span = double(width) * scale;
        s.base = double(k.offset) * scale;
        s.gain = double(k.scale) * scale;
    } else {
        s.base = 1.0;
    }
    return s;
}

void channel_to_trace(int trace, int on, int slot, int channel) {
    if (!trace_in_view(trace) || !channel_ok(slot, channel)) return;
    set_source(trace, slot, channel, on != 0);
    trace_setup s = channel_trace_setup(slot, channel);
    s.on = on != 0;
    setup_view(trace, s);
}

void reattach_all() {
    for (int i = 0; i < rec.trace_count; ++i) {
        // A copy, since channel_to_trace rewrites rec.traces[i] while the loop still reads it.
        const trace_source t = rec.traces[i];
        if (t.attached) channel_to_trace(i, 1, t.slot, t.channel);
    }
}

void reattach_traces() {
    for (int i = 0; i < rec.trace_count; ++i) {
        const trace_source t = rec.traces[i];
        if (t.slot < 0 || t.channel < 0) continue;
        // The source counts as present when its slot holds a module (type not 0) and the channel
        // is below that module's channel count.
        if (t.slot < RACK_SLOTS && rack_modules[t.slot].type != 0 && t.channel < rack_modules[t.slot].n_channels)
            channel_to_trace(i, 1, t.slot, t.channel);
        else
            set_source(i, t.slot, t.channel, false), setup_view(i, trace_setup{false, 1.0, 1.0, 1.0, 1.0});
    }
}

void detach_traces() {
    for (int i = 0; i < rec.trace_count; ++i) {
        const trace_source t = rec.traces[i];
        if (t.slot < 0 || t.channel < 0) continue;
        set_source(i, t.slot, t.channel, false);
        setup_view(i, trace_setup{false, 1.0, 1.0, 1.0, 1.0});
    }
}

void detach_channels_from(int slot, int first) {
    for (int i = 0; i < rec.trace_count; ++i) {
        const trace_source t = rec.traces[i];
        if (t.attached && t.slot == slot && t.channel >= first) channel_to_trace(i, 0, slot, t.channel);
    }
}

void stop_traces() {
    // Only the views are told; attached flags and trace_of stay as they are.
    for (int i = 0; i < TRACE_COUNT; ++i) setup_view(i, trace_setup{});
}

}  // namespace app
