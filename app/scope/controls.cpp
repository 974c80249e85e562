// What the oscilloscope's controls do to its records, and its configuration groups.
// The controls only record settings; the data path applies them at the next tick,
// except the typed position, which moves the plot's x range at once.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "scope/controls.h"
#include "scope/capture.h"

namespace app {

namespace {

bool trace_ok(int i) { return i >= 0 && i < osc_state.trace_count && i < OSC_MAX_TRACES; }

void set_flag(uint8_t& flags, uint8_t bit, bool on) { flags = uint8_t(on ? flags | bit : flags & ~bit); }

// The plot shows this position from now on; the tick compares later requests (steps)
// with it.
void position_move(float p) {
    osc_plot.x.min = double(-10.0f - p);
    osc_plot.x.max = double(10.0f - p);
    osc_state.position_req = p;
    osc_state.position = p;
    plot_redraw(osc_plot);
}

// A position as the toolkit reads a float text: 0 when it is no number.
float text_float(const char* text) {
    float v = 0;
    if (!text || std::sscanf(text, "%f", &v) != 1) return 0;
    return v;
}

std::string channel_group(int i) { return "osc_channel_" + std::to_string(i + 1); }

}  // namespace

int osc_text_count(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return 0;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

int osc_clamp_count(int count) {
    const int limit = osc_state.spin_limit;
    if (count < -limit) return -limit;
    if (count > limit) return limit;
    return count;
}

void trace_hide_set(int i, int state) {
    if (trace_ok(i)) set_flag(osc_live[i].flags, TRACE_HIDDEN, state & 1);
}

int trace_offset_set(int i, int count) {
    count = osc_clamp_count(count);
    if (trace_ok(i)) osc_live[i].offset = count * osc_state.unit_step;
    return count;
}

int trig_level_set(int count) {
    count = osc_clamp_count(count);
    trigger_state.level = count * osc_state.unit_step;
    return count;
}

int vdiv_item_count() {
    int n = 0;
    if (osc_state.vdiv_table)
        while (osc_state.vdiv_table[n].label) ++n;
    return n;
}

int trace_set_vdiv(int i, int item) {
    if (!trace_ok(i) || item < 1 || item > vdiv_item_count()) return 0;
    osc_live[i].vdiv = double(osc_state.vdiv_table[item - 1].volts);
    return osc_spin_inc(osc_live[i].vdiv);
}

void trig_edge_set(int state) { trigger_state.edge = state; }

trigger_activity trigger_controls_active(int source) {
    return {source >= 0 && source < osc_state.trace_count, source >= 0};
}

int trigger_item_count() { return osc_state.trace_count + 1 + (osc_state.ext_present ? 1 : 0); }

trigger_activity trig_source_set(int item) {
    if (item >= 1 && item <= trigger_item_count()) trigger_state.source = item - 2;
    return trigger_controls_active(trigger_state.source);
}

bool find_zero(int i, int* text) {
    if (!trace_ok(i) || osc_live[i].mean_code == OSC_NO_MEAN) return false;
    const double v = osc_live[i].mean_code * osc_live[i].gain + osc_live[i].base;
    osc_live[i].offset = -v;
    const double count = -std::trunc(v / osc_state.unit_step);
    if (text) *text = std::fabs(count) < 2e9 ? int(count) : (count < 0 ? -2000000000 : 2000000000);
    return true;
}

bool timediv_select(int item) {
    if (item < 1 || item > osc_state.timediv_count) return false;
    osc_state.timediv_item = item;
    const double ns = timediv_steps[osc_state.first_timediv + item - 1].ns;
    osc_state.window = 40.0 * ns / 1e9;
    osc_state.divs_per_second = 1e9 / ns;
    return true;
}

float position_typed(const char* text) {
    float p = text_float(text);
    if (!(std::fabs(p) <= 10.0f)) p = 0;  // beyond the capture, or not finite
    position_move(p);
    return p;
}

float position_step(const char* text, int inc) {
    float p = float(inc) * 0.1f + text_float(text);
    if (p < -10.0f)
        p = -10.0f;
    else if (p > 10.0f)
        p = 10.0f;
    else if (!(p == p))
        p = 0;
    if (std::fabs(p) < 0.01f) p = 0;  // back at zero without a rounding residue
    osc_state.position_req = p;
    return p;
}

bool position_text_allowed(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    bool dot = false, digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !dot)
            dot = true;
        else
            return false;
    }
    return !digits || std::fabs(std::strtod(text.c_str(), nullptr)) <= 10.0;
}

std::string position_text(float p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(p));
    return buf;
}

osc_settings osc_config_read(const config_store* c) {
    const int tc = osc_state.trace_count;
    osc_settings s{};
    s.trigger_channel = config_get_int(c, "osc_trigger", "channel", -1);
    // A source the list does not show (the external input only where the rack has one).
    if (s.trigger_channel < -1 || s.trigger_channel > tc || (s.trigger_channel == tc && !osc_state.ext_present))
        s.trigger_channel = -1;
    s.level = config_get_int(c, "osc_trigger", "level", 0);
    s.edge = config_get_int(c, "osc_trigger", "edge", 0);
    const int middle = (osc_state.timediv_count + 2) / 2;
    s.timediv = config_get_int(c, "osc_time", "timediv", middle);
    if (s.timediv < 1 || s.timediv > osc_state.timediv_count) s.timediv = middle;
    s.timepos = config_get_double(c, "osc_time", "timepos", 0.0);
    if (!(std::fabs(s.timepos) <= 10.0)) s.timepos = 0.0;
    const int items = vdiv_item_count();
    for (int i = 0; i < tc; ++i) {
        const std::string g = channel_group(i);
        osc_channel_settings& ch = s.channels[i];
        ch.hidden = config_get_int(c, g.c_str(), "hidden", 0);
        ch.attenuation = config_get_int(c, g.c_str(), "attenuation", 1);
        if (ch.attenuation < 1 || ch.attenuation > items) ch.attenuation = 1;
        ch.offset = config_get_int(c, g.c_str(), "offset", 0);
        ch.module = config_get_int(c, g.c_str(), "module", -1);
        ch.channel = config_get_int(c, g.c_str(), "channel", -1);
    }
    return s;
}

osc_settings osc_settings_apply(const osc_settings& s) {
    osc_settings applied = s;
    const int traces = std::min(osc_state.trace_count, OSC_MAX_TRACES);
    for (int i = 0; i < traces; ++i) {
        const osc_channel_settings& ch = s.channels[i];
        osc_live[i].slot = ch.module;
        osc_live[i].channel = ch.channel;
        trace_hide_set(i, ch.hidden);
        trace_set_vdiv(i, ch.attenuation);
        applied.channels[i].offset = trace_offset_set(i, ch.offset);
    }
    trigger_state.edge = s.edge;
    applied.level = trig_level_set(s.level);
    trigger_state.source = s.trigger_channel;
    timediv_select(s.timediv);
    // Captures from now on are taken with this window.
    osc_state.acq_window = osc_state.window;
    for (osc_trace& a : osc_acq)
        if (a.period > 0) osc_set_capture(a, osc_capture_len(osc_state.window, a.period));
    position_move(float(s.timepos));
    return applied;
}

void osc_config_write(config_store* c, const osc_control_values& shown) {
    config_set_int(c, "osc_trigger", "channel", trigger_state.source);
    config_set_int(c, "osc_trigger", "level", shown.level);
    config_set_int(c, "osc_trigger", "edge", trigger_state.edge);
    config_set_int(c, "osc_time", "timediv", osc_state.timediv_item);
    config_set_double(c, "osc_time", "timepos", double(osc_state.position));
    for (int i = 0; i < osc_state.trace_count; ++i) {
        const std::string g = channel_group(i);
        const osc_trace& live = osc_live[i];
        const bool attached = live.flags & TRACE_ATTACHED;
        config_set_int(c, g.c_str(), "hidden", live.flags & TRACE_HIDDEN ? 1 : 0);
        config_set_int(c, g.c_str(), "attenuation", shown.attenuation[i]);
        config_set_int(c, g.c_str(), "offset", shown.offset[i]);
        config_set_int(c, g.c_str(), "module", attached ? live.slot : -1);
        config_set_int(c, g.c_str(), "channel", attached ? live.channel : -1);
    }
}

}  // namespace app
