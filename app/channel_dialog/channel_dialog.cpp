#include "channel_dialog/channel_dialog.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/encodings.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/modules.h"
#include "core/traces.h"
#include "core/units.h"
#include "rack.h"
#include "recording/recorder.h"
#include "sampling/control.h"

namespace app {

namespace {

std::string range_item(const rack_range& r) {
    // A symmetric range shows its maximum with "±", any other its span.
    const bool symmetric = -r.min == r.max;
    const double v = full_scale_round(symmetric ? r.max : r.max - r.min);
    char unit[32];
    format_unit(unit, sizeof unit, r.exp10, r.unit, "");
    char text[64];
    std::snprintf(text, sizeof text, "%s%.3g %s", symmetric ? "\u00b1" : "", v, unit);
    return text;
}


// The potentiometer or capacitance as its byte: a number typed beyond the field's limits
// is taken at the limit, never cut to its low 8 bits.
uint8_t spin_byte(const channel_dialog_layout& l, int value) {
    return uint8_t(value < l.spin_min ? l.spin_min : value > l.spin_max ? l.spin_max : value);
}

}  // namespace

channel_dialog_layout channel_dialog_lines(int slot, int channel) {
    const rack_module& m = rack_modules[slot];
    channel_dialog_layout l;
    const module_traits traits = rack_module_traits(m);
    l.slot = slot;
    l.channel = channel;
    char title[96];
    std::snprintf(title, sizeof title, "%d-%d - tavo%d: %g kHz", slot, channel, m.type, m.rate / 1000.0);
    l.title = title;
    int next = 0;
    l.osc = next++;
    l.save = next++;
    l.channels = next++;
    for (int n = 1; n <= 32 && n <= m.max_channels; n *= 2) l.channel_counts.push_back(n);
    // The module's option toggles belong to channel 0's byte and show only there.
    if (channel == 0 && traits.options != module_options::none && traits.option_count > 0) {
        l.option_count = traits.option_count;
        l.options = next;
        next += l.option_count;
        for (int k = 1; k <= l.option_count; ++k) {
            char t[32];
            if (traits.options == module_options::sensor_power)
                std::snprintf(t, sizeof t, "Sensor %d power", k);
            else
                std::snprintf(t, sizeof t, "Disable light %d", k);
            l.option_titles.push_back(t);
        }
    }
    l.range = next++;
    if (m.ranges)
        for (int r = 0; r < m.n_ranges; ++r) l.range_items.push_back(range_item(m.ranges[r]));
    if (traits.param == module_param::potentiometer)
        l.potentiometer = next++;
    else if (traits.param == module_param::capacitance)
        l.capacitance = next++;
    l.spin_min = traits.param_min;
    l.spin_max = traits.param_max;
    l.apply_all = next++;
    l.param_count = next;
    return l;
}

dialog_line* line_of_param(channel_dialog_values& v, const channel_dialog_layout& l, int param) {
    if (param < 0) return nullptr;
    if (param == l.osc) return &v.osc;
    if (param == l.save) return &v.save;
    if (param == l.channels) return &v.channels;
    if (l.options >= 0 && param >= l.options && param < l.options + l.option_count)
        return &v.options[size_t(param - l.options)];
    if (param == l.range) return &v.range;
    if (param == l.potentiometer || param == l.capacitance) return &v.spin;
    if (param == l.apply_all) return &v.apply_all;
    return nullptr;
}

channel_dialog_values channel_dialog_initial(const channel_dialog_layout& l) {
    const rack_module& m = rack_modules[l.slot];
    const rack_channel& ch = m.channels[l.channel];
    channel_dialog_values v;
    const int trace = trace_of_channel(l.slot, l.channel);
    const bool idle = recorder().write_state == write_phase::idle;
    v.osc = {trace >= 0, trace >= 0 || find_free_trace() >= 0};
    v.save = {channel_saved(ch.app_flags), idle};
    v.channels = {1, acquisition().acquiring == 0};
    for (size_t i = 0; i < l.channel_counts.size(); ++i)
        if (l.channel_counts[i] == m.n_channels) v.channels.value = int(i) + 1;
    for (int k = 0; k < l.option_count; ++k) v.options[size_t(k)] = {m.channels[0].param >> k & 1, true};
    v.range = {ch.range + 1, idle};
    if (l.potentiometer >= 0) v.spin = {ch.param, true};
    if (l.capacitance >= 0) v.spin = {m.channels[0].param, true};
    const bool forced = (m.flags & MODULE_APP_OPTION) != 0;
    v.apply_all = {forced ? 1 : 0, !forced};
    return v;
}

void channel_dialog_apply(const channel_dialog_layout& l, const channel_dialog_values& v) {
    const int slot = l.slot, channel = l.channel;
    rack_module& m = rack_modules[slot];
    const int max_channels = m.max_channels < 0 ? 0 : m.max_channels > 32 ? 32 : m.max_channels;
    uint16_t flags_before[32];
    for (int c = 0; c < 32; ++c) flags_before[c] = m.channels[c].app_flags;
    const uint32_t mask_before = save_module_mask();

    // 1. Channel count: item k stands for 2^(k - 1) channels.
    const int item = v.channels.value;
    const int old_n = m.n_channels;
    const int n = item >= 1 && item <= int(l.channel_counts.size()) ? l.channel_counts[size_t(item) - 1] : old_n;
    m.n_channels = int8_t(n);

    // 2. Save mark; the slot's mask bit follows the marks of the active channels, and
    // channels beyond the count lose theirs.
    const bool save = v.save.value != 0;
    bool marks_changed = false;
    if (save != channel_saved(m.channels[channel].app_flags)) {
        m.channels[channel].app_flags = with_saved(m.channels[channel].app_flags, save);
        update_save_mask(slot);
        for (int c = n; c < max_channels; ++c) m.channels[c].app_flags = with_saved(m.channels[c].app_flags, false);
        update_write_controls(0);
        marks_changed = true;
    }

    // 3, 4. Range and the module's options, for this channel or all of them.
    // An inactive Range (a recording under way) keeps every range, also with "Apply to
    // all channels": the file's range table was written at its start.
    const bool apply_all = v.apply_all.value != 0;
    const int old_range = m.channels[channel].range;
    const bool set_range = v.range.active;
    const int new_range = set_range ? v.range.value - 1 : old_range;
    for (int c = 0; c < max_channels; ++c) {
        if (c != channel && !apply_all) continue;
        if (l.potentiometer >= 0) m.channels[c].param = spin_byte(l, v.spin.value);
        if (l.capacitance >= 0) m.channels[0].param = spin_byte(l, v.spin.value);
        if (l.options >= 0 && c == 0) {
            uint8_t bits = 0;
            for (int k = 0; k < l.option_count; ++k)
                if (v.options[size_t(k)].value) bits |= uint8_t(1u << k);
            m.channels[0].param = bits;
        }
        if (set_range) m.channels[c].range = int8_t(new_range);
    }

    // 5. The library validates and sends. When it refuses it may restore the whole
    // descriptor from its copy of what it last sent, whose application flags can be
    // long out of date: old save marks. Nothing of this Apply reached the traces, so the
    // flags go back to what they were.
    if (channel_configure(slot) < 0) {
        log_printf("%s", rack_error);
        for (int c = 0; c < 32; ++c) m.channels[c].app_flags = flags_before[c];
        set_save_module_mask(mask_before);
        if (marks_changed) update_write_controls(0);
        return;
    }

    // 6. A new channel count, or ranges set for all: every shown channel is attached again
    // with its new scaling; those beyond the count leave their traces.
    const int active_n = m.n_channels;
    if (active_n != old_n || apply_all) {
        for (int c = 0; c < active_n && c < 32; ++c) {
            const int t = trace_of_channel(slot, c);
            if (t >= 0) channel_to_trace(t, 1, slot, c);
        }
        detach_channels_from(slot, active_n);
    }

    // 7. A new range: the channel leaves its trace; the toggle below puts it on the
    // first free one, scaled for the new range, so that its samples never reach a
    // trace scaled for the old one.
    int old_trace = trace_of_channel(slot, channel);
    if (new_range != old_range && old_trace >= 0) {
        channel_to_trace(old_trace, 0, slot, channel);
        old_trace = -1;
    }

    // 8, 9. The "Oscilloscope" toggle, for a channel that is still active.
    if (channel >= active_n || !v.osc.active) return;
    const int on = v.osc.value != 0;
    if ((old_trace >= 0) == (on != 0)) return;
    if (on)
        channel_to_trace(find_free_trace(), 1, slot, channel);
    else
        channel_to_trace(old_trace, 0, slot, channel);
}

}  // namespace app
