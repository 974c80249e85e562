// The oscilloscope's control logic that keeps no state: capture ring sizes, the
// Time/div range, edge images, what the texts accept, and the configuration groups.
#include "scope/controls.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/encodings.h"

namespace app {

namespace {

// 2^30 words caps both the capture length and the doubling in osc_ring_words.
constexpr uint64_t MAX_RING_WORDS = uint64_t(1) << 30;

std::string channel_group(int i) { return "osc_channel_" + std::to_string(i + 1); }

}  // namespace

// Worked example: rate 10000 Hz and half_window 0.1 s give half 1000 and len 2003. Capture rounds
// down to 2002, and n doubles from 1024 to 2048, since 2047 slots hold 2002.
uint32_t osc_ring_words(double rate, double half_window) {
    double half = half_window * rate;
    // A negative or NaN product counts as an empty window, which leaves the 1024-word minimum.
    if (!(half >= 0)) half = 0;
    double len = std::trunc(2 * half) + 3;
    if (len > double(MAX_RING_WORDS)) len = double(MAX_RING_WORDS);
    // Clearing bit 0 rounds the capture down to an even count of words.
    const uint64_t capture = uint64_t(len) & ~uint64_t(1);
    uint64_t n = 1024;
    while (n - 1 < capture && n < MAX_RING_WORDS) n <<= 1;
    return uint32_t(n);
}

// max_ns is the window in nanoseconds over 20. Row 0 is offered only when that exceeds 999999999
// ns, or when it is NaN. Otherwise the list starts at the first row from 1 whose step fits max_ns.
// The count stops at the first row whose step is shorter than the sample period.
timediv_range osc_timediv_range(double max_rate, double half_window) {
    // No rate (no module found): every step is offered.
    int64_t sample_ns = 0;
    if (max_rate > 0 && std::isfinite(max_rate)) {
        const double ns = std::trunc(1e9 / max_rate);
        // A tiny positive rate could give a period past int64; it is clamped to INT64_MAX instead.
        sample_ns = ns < 4e18 ? int64_t(ns) : INT64_MAX;
    }
    const double max_ns = std::trunc(1e9 * half_window / 20.0);
    timediv_range r{0, 0};
    if (!(max_ns > 999999999)) {
        r.first = 1;
        while (timediv_steps[r.first].label && !(timediv_steps[r.first].ns <= max_ns)) ++r.first;
    }
    while (timediv_steps[r.first + r.count].label && sample_ns <= timediv_steps[r.first + r.count].ns) ++r.count;
    return r;
}

// end == text means no digits were read. long can be wider than int, so "99999999999" gives
// INT_MAX where long is 64 bits.
int osc_text_count(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return 0;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// An empty text, a lone sign or a lone "." passes because no digit was seen yet. "1.2.3" fails at
// the second dot, and "-10.5" fails the magnitude check.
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

// The trigger source is read twice. Once it is limited to what this rack's list shows, and once
// with the external input allowed, so a run without that input can still write back the stored
// choice.
osc_settings osc_config_read(const config_store* c) {
    const osc_state_t& osc_state = scope().osc_state;
    const int tc = osc_state.trace_count;
    osc_settings s{};
    // A source the list does not show (the external input only where the rack has one).
    const int stored = config_get_int(c, "osc_trigger", "channel", TRIGGER_AUTO);
    s.trigger_channel = trigger_source_from(stored, tc, osc_state.ext_present != 0);
    s.stored_trigger_channel = trigger_source_from(stored, tc, true);
    s.level = config_get_int(c, "osc_trigger", "level", 0);
    s.edge = config_get_int(c, "osc_trigger", "edge", 0);
    // The middle item of the Time/div list: 9 items give 5, and 10 give 6.
    const int middle = (osc_state.timediv_count + 2) / 2;
    s.timediv = config_get_int(c, "osc_time", "timediv", middle);
    if (s.timediv < 1 || s.timediv > osc_state.timediv_count) s.timediv = middle;
    s.timepos = config_get_double(c, "osc_time", "timepos", 0.0);
    // The negated comparison also turns a NaN position into 0.
    if (!(std::fabs(s.timepos) <= 10.0)) s.timepos = 0.0;
    const int items = vdiv_item_count();
    for (int i = 0; i < tc; ++i) {
        const std::string g = channel_group(i);
        osc_channel_settings& ch = s.channels[i];
        ch.hidden = config_get_int(c, g.c_str(), "hidden", 0);
        ch.attenuation = config_get_int(c, g.c_str(), "attenuation", 1);
        // Items run from 1 to vdiv_item_count(); anything else, including 0, falls back to 1.
        if (ch.attenuation < 1 || ch.attenuation > items) ch.attenuation = 1;
        ch.offset = config_get_int(c, g.c_str(), "offset", 0);
        ch.module = config_get_int(c, g.c_str(), "module", -1);
        ch.channel = config_get_int(c, g.c_str(), "channel", -1);
    }
    return s;
}

void osc_config_write(config_store* c, const osc_control_values& shown) {
    const scope_state& sc = scope();
    const osc_state_t& osc_state = sc.osc_state;
    const trigger_state_t& trigger_state = sc.trigger_state;
    // stored_source rather than the active source, so an external-input choice survives a run on a
    // rack without that input.
    config_set_int(c, "osc_trigger", "channel", trigger_state.stored_source);
    config_set_int(c, "osc_trigger", "level", shown.level);
    config_set_int(c, "osc_trigger", "edge", trigger_state.edge);
    config_set_int(c, "osc_time", "timediv", osc_state.timediv_item);
    config_set_double(c, "osc_time", "timepos", double(osc_state.position));
    for (int i = 0; i < osc_state.trace_count; ++i) {
        const std::string g = channel_group(i);
        const osc_trace& live = sc.osc_live[i];
        const trace_source& source = traces().traces[i];
        config_set_int(c, g.c_str(), "hidden", live.flags & TRACE_HIDDEN ? 1 : 0);
        config_set_int(c, g.c_str(), "attenuation", shown.attenuation[i]);
        config_set_int(c, g.c_str(), "offset", shown.offset[i]);
        // A detached trace stores -1 for module and channel, which reads back as no source.
        config_set_int(c, g.c_str(), "module", source.attached ? source.slot : -1);
        config_set_int(c, g.c_str(), "channel", source.attached ? source.channel : -1);
    }
}

// Bit 19 is the leftmost column. Top-down: a step from low at the left to high at the
// right, with an upward arrowhead on the riser.
const uint32_t edge_icon_bits[EDGE_ICON_SIZE] = {
    0x00000, 0x007FE, 0x00600, 0x00600, 0x00600, 0x00600, 0x00600, 0x00600, 0x00F00, 0x00F00,
    0x01F80, 0x01F80, 0x03FC0, 0x00600, 0x00600, 0x00600, 0x00600, 0x00600, 0x7FE00, 0x00000,
};

// Column 0 takes bit 19. For the falling edge the rows are read bottom-up, mirroring the image top
// to bottom.
void osc_edge_pixels(bool falling, uint8_t out[EDGE_ICON_SIZE * EDGE_ICON_SIZE]) {
    for (int row = 0; row < EDGE_ICON_SIZE; ++row) {
        const uint32_t bits = edge_icon_bits[falling ? EDGE_ICON_SIZE - 1 - row : row];
        for (int col = 0; col < EDGE_ICON_SIZE; ++col)
            out[row * EDGE_ICON_SIZE + col] = (bits >> (EDGE_ICON_SIZE - 1 - col) & 1) ? 0 : 1;
    }
}

}  // namespace app
