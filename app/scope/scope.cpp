// The oscilloscope's record and everything that writes it: set-up, the controls'
// settings and the data path.
#include "scope/scope.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/encodings.h"
#include "core/hooks.h"
#include "scope/controls.h"

namespace app {

const vdiv_step vdiv_steps[] = {
    {"2 V", 2.0f},      {"1 V", 1.0f},      {"0.5 V", 0.5f},     {"0.2 V", 0.2f},     {"0.1 V", 0.1f},
    {"50 mV", 0.05f},   {"20 mV", 0.02f},   {"10 mV", 0.01f},    {"5 mV", 0.005f},    {"2 mV", 0.002f},
    {"1 mV", 0.001f},   {"0.5 mV", 0.0005f}, {"0.2 mV", 0.0002f}, {"0.1 mV", 0.0001f}, {nullptr, 0.0f},
};

const timediv_step timediv_steps[] = {
    {"1 S", 1000000000}, {"500 mS", 500000000}, {"200 mS", 200000000}, {"100 mS", 100000000},
    {"50 mS", 50000000}, {"20 mS", 20000000},   {"10 mS", 10000000},   {"5 mS", 5000000},
    {"2 mS", 2000000},   {"1 mS", 1000000},     {"500 \u03bcS", 500000}, {"200 \u03bcs", 200000},
    {"100 \u03bcs", 100000}, {"50 \u03bcs", 50000}, {"20 \u03bcs", 20000}, {"10 \u03bcs", 10000},
    {"5 \u03bcs", 5000},  {"2 \u03bcs", 2000},    {"1 \u03bcs", 1000},    {"500 ns", 500},
    {"200 ns", 200},     {"100 ns", 100},       {"50 ns", 50},         {"20 ns", 20},
    {"10 ns", 10},       {"5 ns", 5},           {"2 ns", 2},           {"1 ns", 1},
    {nullptr, 0},
};

namespace {

scope_state rec;
// The record's parts under the names the data path has always used.
osc_trace* const osc_live = rec.osc_live;
osc_trace* const osc_acq = rec.osc_acq;
osc_state_t& osc_state = rec.osc_state;
trigger_state_t& trigger_state = rec.trigger_state;
plot_model& osc_plot = rec.osc_plot;

void plot_setup(int trace_count) {
    osc_plot = plot_model{};
    osc_plot.bg_color = 0x000000;
    osc_plot.fg_color = 0x505000;
    osc_plot.grid_color = 0x3C3C00;
    osc_plot.grid = true;
    osc_plot.margin = plot_margins{0, 0, 0, 0};
    plot_axis axis;
    axis.position = plot_axis_position::origin;
    axis.tick_numbers = false;
    axis.major_span = 1;
    axis.minor_divisions = 5;
    // One grid square per division: 20 across, 10 up, the axes crossing in the middle.
    osc_plot.x = axis;
    osc_plot.x.min = -10;
    osc_plot.x.max = 10;
    osc_plot.y = axis;
    osc_plot.y.min = -5;
    osc_plot.y.max = 5;
    for (int i = 0; i < trace_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Channel %d", i + 1);
        const int d = plot_add_dataset(osc_plot, name, OSC_TRACE_POINTS, OSC_PARKED_X, 0.0);
        osc_plot.datasets[d].color = trace_colors[i];
    }
    // Below the visible range until the trigger-level line is placed.
    const int m = plot_add_dataset(osc_plot, "Trigger level", 2, -40.0, -10.0);
    plot_set_sample(osc_plot, m, 1, 40.0, -10.0);
    osc_plot.datasets[m].line_style = plot_line_style::dotted;
}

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

float text_float(const char* text) {
    float v = 0;
    if (!text || std::sscanf(text, "%f", &v) != 1) return 0;
    return v;
}


}  // namespace

const scope_state& scope() { return rec; }
scope_state& scope_for_tests() { return rec; }
plot_model& scope_plot() { return rec.osc_plot; }

bool osc_setup(const scope_setup_options& o) {
    const int trace_count = o.trace_count, tick_ms = o.tick_ms;
    const double max_rate = o.max_rate, unit_step = o.unit_step, half_window = o.half_window;
    const vdiv_step* vdiv_table = o.vdiv_table ? o.vdiv_table : vdiv_steps;
    if (trace_count < 0 || trace_count > OSC_MAX_TRACES) return false;
    osc_release();
    const uint32_t n = osc_ring_words(max_rate + OSC_RATE_ALLOWANCE, half_window);
    const size_t bytes = size_t(trace_count > 0 ? trace_count : 1) * n * sizeof(uint32_t);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return false;
    rec.rings = static_cast<uint32_t*>(block);
    rec.rings_size = bytes;
    set_trace_count(trace_count);

    osc_state.trace_count = trace_count;
    osc_state.vdiv_table = vdiv_table;
    osc_state.unit_step = unit_step;
    // Half the 10-division screen at the coarsest step, formed as the toolkit's floats.
    const float half_screen = 10 * vdiv_table[0].volts * 0.5f;
    osc_state.spin_limit = int(std::trunc(double(half_screen) / unit_step));
    osc_state.lamp_ticks = tick_ms > 0 ? (tick_ms + 199) / tick_ms : 1;
    const timediv_range r = osc_timediv_range(max_rate, half_window);
    osc_state.first_timediv = r.first;
    osc_state.timediv_count = r.count;
    osc_state.ring_mask = n - 1;
    osc_state.ext_present = o.ext_trigger ? 1 : 0;
    for (int i = 0; i < OSC_MAX_TRACES; ++i) {
        uint32_t* ring = i < trace_count ? rec.rings + size_t(i) * n : nullptr;
        osc_live[i].ring = ring;
        osc_trace& a = osc_acq[i];
        a.ring = ring;
        a.head = a.tail = 0;
        a.flags &= uint8_t(~TRACE_COMPLETE);
        if (!ring) a.flags &= uint8_t(~TRACE_ATTACHED);
    }
    plot_setup(trace_count);
    return true;
}

void osc_release() {
    for (int i = 0; i < OSC_MAX_TRACES; ++i) {
        osc_live[i].ring = nullptr;
        osc_acq[i].ring = nullptr;
        osc_acq[i].head = osc_acq[i].tail = 0;
        osc_acq[i].flags &= uint8_t(~(TRACE_ATTACHED | TRACE_COMPLETE));
    }
    if (rec.rings) munmap(rec.rings, rec.rings_size);
    rec.rings = nullptr;
    rec.rings_size = 0;
}

namespace {


// Unequal or unordered: a NaN counts as a change.
bool differs(double a, double b) { return !(a == b); }

[[gnu::noinline]] void complete_capture(osc_trace& a, double t) {
    a.flags |= TRACE_COMPLETE;
    a.end_time = t;
    // Free run: the middle of the first capture to complete becomes time 0.
    if (trigger_state.time == 0.0) trigger_state.time = t - a.capture_len * a.period * 0.5;
}

// Every attached trace keeps half a capture before the trigger; each then completes
// on its own once it has the half after it. A trace that holds less (its capture
// restarted shortly before) keeps all it has: the words behind its oldest sample
// belong to an earlier capture, perhaps of another channel.
[[gnu::noinline]] void trigger_at(double when, uint32_t trigger_head) {
    trigger_state_t& ts = trigger_state;
    ts.ext_pending = 0;
    ts.fired = 1;
    ts.time = when;
    for (int j = 0; j < osc_state.trace_count; ++j) {
        osc_trace& a = osc_acq[j];
        if (!(a.flags & TRACE_ATTACHED)) continue;
        const uint32_t keep = uint32_t(a.capture_len / 2) + (a.head == trigger_head ? 1 : 0);
        if (((a.head - a.tail) & a.capture_mask) >= keep) a.tail = (a.head - keep) & a.capture_mask;
    }
}

// The source trace's latest two samples lie on either side of the level: the
// trigger time between them.
[[gnu::noinline]] void level_crossed(double t, double period, int64_t prev, int64_t now, uint32_t head) {
    const int64_t thr = trigger_state.threshold;
    const double before = trigger_state.edge == 0 ? double(now - thr) / double(now - prev)
                                                  : double(thr - now) / double(prev - now);
    trigger_at(t - period * before, head);
}

void park_dataset(int j) {
    for (int p = 0; p < OSC_TRACE_POINTS; ++p) plot_set_sample(osc_plot, j, p, OSC_PARKED_X, 0.0);
}

void lamp(bool lit) {
    if (osc_widgets.trigger_lamp) osc_widgets.trigger_lamp(lit);
}

// Takes over the user's trigger settings for a trace source.
void apply_trace_trigger(int s) {
    trigger_state_t& ts = trigger_state;
    ts.applied_level = ts.level;
    ts.applied_source = s;
    ts.threshold = osc_level_threshold(ts.level, osc_live[s].base, osc_live[s].gain);
    ts.fired = 0;
    // An edge that came for the settings before does not fire under these.
    ts.ext_pending = 0;
    trig_marker_update();
}

// The captures a trigger time or a fired trigger belonged to are gone: a triggered
// display waits for a new trigger, free run takes the middle of the first new capture.
void forget_trigger() {
    trigger_state_t& ts = trigger_state;
    ts.time = 0.0;
    ts.fired = trigger_source_kind(ts.applied_source, osc_state.trace_count) == trigger_kind::automatic ? 1 : 0;
    ts.ext_pending = 0;
}

bool capture_under_way() {
    for (int j = 0; j < osc_state.trace_count; ++j) {
        const osc_trace& a = osc_acq[j];
        if ((a.flags & TRACE_ATTACHED) && (a.head != a.tail || (a.flags & TRACE_COMPLETE))) return true;
    }
    return false;
}

}  // namespace

int32_t osc_capture_len(double window, double period) {
    double q = window / period;
    if (!(q >= 0)) q = 0;  // also NaN
    // Even, and within what the rings hold (one slot stays free).
    const int64_t limit = osc_state.ring_mask ? int64_t(osc_state.ring_mask & ~1u) : int64_t(0x7FFFFFFE);
    if (q >= double(limit)) return int32_t(limit);
    const int64_t n = (int64_t(q) + 3) & ~int64_t(1);
    return int32_t(n < limit ? n : limit);
}

void osc_set_capture(osc_trace& t, int32_t capture_len) {
    t.capture_len = capture_len;
    uint32_t m = 1023;
    while (m < uint32_t(capture_len) && m < osc_state.ring_mask) m = m << 1 | 1;
    t.capture_mask = m < osc_state.ring_mask ? m : osc_state.ring_mask;
}

int64_t osc_level_threshold(double level, double base, double gain) {
    const double q = (level - base) / gain;
    // Beyond any 24-bit code either way, and far inside int64.
    constexpr double far = 4611686018427387904.0;  // 2^62
    if (std::isnan(q)) return INT64_MIN;
    if (q >= far) return INT64_MAX;
    if (q <= -far) return INT64_MIN;
    return int64_t(q);
}

int osc_spin_inc(double vdiv) {
    const double inc = std::trunc(vdiv / 100 / osc_state.unit_step);
    return inc >= 1 ? (inc < 1e6 ? int(inc) : 1000000) : 1;
}

namespace {

// The capture part of a sample of an attached trace whose capture is not complete,
// after the spectrum's hook. Everything rare leaves through calls at its end, so the
// common path needs no stack frame.
inline void capture_sample(osc_trace& a, int i, uint32_t code, double t) {
    const uint32_t mask = a.capture_mask;
    uint32_t head = a.head;
    a.ring[head] = code;
    head = (head + 1) & mask;
    uint32_t tail = a.tail;
    if (head == tail) a.tail = tail = (head + 1) & mask;  // full: the oldest sample goes
    a.head = head;
    const uint32_t fill = (head - tail) & mask;
    trigger_state_t& ts = trigger_state;
    if (ts.fired) {
        if (fill >= uint32_t(a.capture_len))
            complete_capture(a, t);
        else if (ts.ext_pending)
            ts.ext_pending = 0;  // an edge while a capture fills is not a trigger
        return;
    }
    if (i != ts.applied_source && !ts.ext_pending) return;
    // A trigger needs a whole capture of history in the ring of the sample's trace.
    if (fill < uint32_t(a.capture_len)) {
        ts.ext_pending = 0;
        return;
    }
    if (ts.ext_pending) {
        trigger_at(t, head);
        return;
    }
    const int64_t prev = a.ring[(head - 2) & mask], now = code, thr = ts.threshold;
    if (ts.edge == 0 ? (prev < thr && thr <= now) : (prev > thr && thr >= now))
        level_crossed(t, a.period, prev, now, head);
}

[[gnu::noinline]] void sample_with_hook(osc_trace& a, int i, uint32_t code, double t) {
    if (!(a.flags & TRACE_ATTACHED)) return;
    spectrum_hooks.add_sample(i, code, t);
    // A complete capture takes no samples until it is drawn.
    if (!(a.flags & TRACE_COMPLETE)) capture_sample(a, i, code, t);
}

}  // namespace

void osc_add_sample(int i, uint32_t code, double t) {
    if (unsigned(i) >= unsigned(OSC_MAX_TRACES)) return;
    osc_trace& a = osc_acq[i];
    if (spectrum_hooks.add_sample)
        sample_with_hook(a, i, code, t);
    else if ((a.flags & (TRACE_ATTACHED | TRACE_COMPLETE)) == TRACE_ATTACHED)
        capture_sample(a, i, code, t);
}

void osc_add_samples(const trace_sample* s, int n) {
    // Nothing in a batch attaches or detaches a trace: the set is the same for every
    // sample of it.
    unsigned attached = 0;
    for (int i = 0; i < OSC_MAX_TRACES; ++i)
        if (osc_acq[i].flags & TRACE_ATTACHED) attached |= 1u << i;
    if (!attached) return;
    // The spectrum's blocks and the captures do not depend on each other: the spectrum
    // can take the whole batch before the captures take it.
    if (spectrum_hooks.add_samples) {
        spectrum_hooks.add_samples(s, n, attached);
    } else if (spectrum_hooks.add_sample) {
        for (int k = 0; k < n; ++k)
            if (unsigned(s[k].trace) < unsigned(OSC_MAX_TRACES) && (attached >> s[k].trace & 1))
                spectrum_hooks.add_sample(s[k].trace, s[k].code, s[k].time);
    }
    // The captures' positions and the trigger's flags in locals for the batch, the
    // same steps as capture_sample; the records take them back before anything rare
    // (a capture completing, a trigger) and at the end.
    struct lane {
        uint32_t* ring;
        uint32_t mask, head, tail, len;
    };
    lane lanes[OSC_MAX_TRACES];
    unsigned taking = 0;
    for (int i = 0; i < OSC_MAX_TRACES; ++i) {
        const osc_trace& a = osc_acq[i];
        if ((a.flags & (TRACE_ATTACHED | TRACE_COMPLETE)) == TRACE_ATTACHED) taking |= 1u << i;
        lanes[i] = lane{a.ring, a.capture_mask, a.head, a.tail, uint32_t(a.capture_len)};
    }
    if (!taking) return;
    trigger_state_t& ts = trigger_state;
    const int source = ts.applied_source, edge = ts.edge;
    const int64_t thr = ts.threshold;
    int fired = ts.fired, ext_pending = ts.ext_pending;
    const auto put_back = [&] {
        for (int i = 0; i < OSC_MAX_TRACES; ++i) {
            if (!(taking >> i & 1)) continue;
            osc_acq[i].head = lanes[i].head;
            osc_acq[i].tail = lanes[i].tail;
        }
        ts.fired = fired;
        ts.ext_pending = ext_pending;
    };
    const auto take_back = [&] {
        for (int i = 0; i < OSC_MAX_TRACES; ++i) lanes[i].tail = osc_acq[i].tail;
        fired = ts.fired;
        ext_pending = ts.ext_pending;
    };
    for (int k = 0; k < n; ++k) {
        const unsigned i = unsigned(s[k].trace);
        if (i >= unsigned(OSC_MAX_TRACES) || !(taking >> i & 1)) continue;
        lane& l = lanes[i];
        // All read before the ring's store, which the compiler cannot tell from them.
        const uint32_t code = s[k].code, mask = l.mask, len = l.len;
        uint32_t* const ring = l.ring;
        uint32_t head = l.head, tail = l.tail;
        ring[head] = code;
        head = (head + 1) & mask;
        if (head == tail) tail = (head + 1) & mask;  // full: the oldest sample goes
        l.head = head;
        l.tail = tail;
        const uint32_t fill = (head - tail) & mask;
        if (fired) {
            if (fill >= len) {
                put_back();
                complete_capture(osc_acq[i], s[k].time);
                taking &= ~(1u << i);
            } else {
                ext_pending = 0;  // an edge while a capture fills is not a trigger
            }
            continue;
        }
        if (int(i) != source && !ext_pending) continue;
        // A trigger needs a whole capture of history in the ring of the sample's trace.
        if (fill < len) {
            ext_pending = 0;
            continue;
        }
        if (ext_pending) {
            put_back();
            trigger_at(s[k].time, head);
            take_back();
            continue;
        }
        const int64_t prev = ring[(head - 2) & mask], now = code;
        if (edge == 0 ? (prev < thr && thr <= now) : (prev > thr && thr >= now)) {
            put_back();
            level_crossed(s[k].time, osc_acq[i].period, prev, now, head);
            take_back();
        }
    }
    put_back();
}

void osc_stream_break() {
    // Captures that are all complete hold samples from before the break only: they are
    // drawn at the tick as they are. Anything else starts afresh after the break, where
    // a trigger time from before it means nothing.
    // Bounded by the records as well, which GCC cannot see the trace count is.
    const int tc = std::min(osc_state.trace_count, OSC_MAX_TRACES);
    bool all_complete = true;
    for (int j = 0; j < tc; ++j) {
        const osc_trace& a = osc_acq[j];
        if ((a.flags & TRACE_ATTACHED) && !(a.flags & TRACE_COMPLETE)) all_complete = false;
    }
    if (!all_complete) {
        for (int j = 0; j < tc; ++j) {
            osc_trace& a = osc_acq[j];
            a.head = a.tail = 0;
            a.flags &= uint8_t(~TRACE_COMPLETE);
        }
        forget_trigger();
    }
    if (spectrum_hooks.stream_break) spectrum_hooks.stream_break();
}

void osc_ext_trigger_edge(int rising) {
    trigger_state_t& ts = trigger_state;
    if (trigger_source_kind(ts.applied_source, osc_state.trace_count) != trigger_kind::external) return;
    if ((ts.edge == 0 && rising == 1) || (ts.edge != 0 && rising == 0)) ts.ext_pending = 1;
}

void osc_tick() {
    const double w = osc_state.acq_window;
    int redraw = 0;
    trigger_state_t& ts = trigger_state;
    const int tc = osc_state.trace_count;

    osc_state.new_capture = 0;
    bool any = false, all = true;
    for (int j = 0; j < tc; ++j) {
        if (!(osc_acq[j].flags & TRACE_ATTACHED)) continue;
        any = true;
        if (!(osc_acq[j].flags & TRACE_COMPLETE)) all = false;
    }
    if (any && all) {
        // A triggered display waits for the next trigger.
        if (trigger_source_kind(ts.applied_source, tc) != trigger_kind::automatic) ts.fired = 0;
        osc_draw_capture(osc_acq, w);
        osc_state.new_capture = 1;
        redraw = 1;
    }

    const int s = ts.source;
    switch (trigger_source_kind(s, tc)) {
        case trigger_kind::automatic:
            if (differs(ts.level, ts.applied_level) || s != ts.applied_source) {
                ts.applied_source = s;
                ts.applied_level = ts.level;
                ts.fired = 1;
                ts.ext_pending = 0;
                redraw = 1;
                trig_marker_update();
            }
            break;
        case trigger_kind::trace:
            if (differs(osc_live[s].vdiv, osc_acq[s].vdiv) || differs(osc_live[s].offset, osc_acq[s].offset) ||
                differs(ts.level, ts.applied_level) || s != ts.applied_source) {
                apply_trace_trigger(s);
                redraw = 1;
            }
            break;
        case trigger_kind::external:
            if (differs(ts.level, ts.applied_level) || s != ts.applied_source) {
                ts.applied_level = ts.level;
                ts.applied_source = s;
                ts.fired = 0;
                ts.ext_pending = 0;
                redraw = 1;
                trig_marker_update();
            }
            break;
    }

    osc_sync_display(osc_acq, redraw, w);

    if (differs(osc_state.window, w)) {
        osc_state.acq_window = osc_state.window;
        for (int j = 0; j < tc; ++j) {
            osc_trace& a = osc_acq[j];
            a.head = a.tail = 0;
            a.flags &= uint8_t(~TRACE_COMPLETE);
            if (a.period > 0) osc_set_capture(a, osc_capture_len(osc_state.window, a.period));
        }
        forget_trigger();
    }

    if (spectrum_hooks.tick) spectrum_hooks.tick(osc_state.new_capture != 0);
}

namespace {

// Sum of the codes of n ring words from index k on, across the ring's end.
uint64_t ring_sum(const uint32_t* ring, uint32_t mask, uint32_t k, uint64_t n) {
    uint64_t sum = 0;
    while (n > 0) {
        const uint64_t run = std::min<uint64_t>(n, uint64_t(mask) + 1 - k);
        for (const uint32_t *w = ring + k, *end = w + run; w < end; ++w) sum += *w;
        n -= run;
        k = 0;
    }
    return sum;
}

// A capture of no more samples than points: every sample as it comes. The first sample
// gives point 0; then the first sample at or after each grid time -w/2, -w/2 + step,
// ... gives the next point, at least one sample on. Returns the samples walked.
int64_t draw_walk(int j, const osc_trace& a, double w, double dps, double t0, double shift) {
    const int64_t len = a.capture_len;
    const double step = w / OSC_TRACE_POINTS;
    const double period = a.period;
    const double gain = a.gain, base = a.base, offset = a.offset, vdiv = a.vdiv;
    const uint32_t mask = a.capture_mask;
    const uint32_t first = (a.head - uint32_t(len)) & mask;
    const uint32_t* ring = a.ring;
    auto time_of = [&](int64_t n) { return t0 + double(n + 1) * period; };
    double next = -w / 2 - step;
    int64_t n = 0, walked = len;
    int p = 0;
    double x = 0, y = 0;
    while (n < len) {
        const double t = time_of(n);
        x = t * dps + shift;
        y = (ring[(first + uint32_t(n)) & mask] * gain + base + offset) / vdiv;
        plot_set_sample(osc_plot, j, p, x, y);
        next += step;
        if (++p == OSC_TRACE_POINTS) {
            walked = n + 1;
            break;
        }
        int64_t m = n + 1;
        if (m < len && time_of(m) < next) {
            const double guess = std::floor((next - t0) / period) - 1;
            if (guess > double(m)) m = guess < double(len) ? int64_t(guess) : len;
            while (m > n + 1 && time_of(m - 1) >= next) --m;
            while (m < len && time_of(m) < next) ++m;
        }
        n = m;
    }
    for (; p < OSC_TRACE_POINTS; ++p) plot_set_sample(osc_plot, j, p, x, y);
    return walked;
}

// The lowest and highest code of a run of ring words, each at its first place, and
// the sum of them all.
struct run_extremes {
    uint32_t lo, hi;
    int64_t lo_at, hi_at;
    uint64_t sum;
};

// Vectorised where the compiler does so only when asked: the whole capture passes
// through here, up to 20 million words a trace at the rack's highest rate.
#if defined(__GNUC__) && !defined(__clang__)
#define TAVO_VECTORISE [[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]]
#else
#define TAVO_VECTORISE
#endif

TAVO_VECTORISE void scan_run(const uint32_t* w, int64_t n, int64_t at, run_extremes& e) {
    // Values first, in a loop without branches (codes have 24 bits, so they compare as
    // signed words and 256 of them sum in 32 bits); their places after, in words still
    // in the cache.
    const int32_t* v = reinterpret_cast<const int32_t*>(w);
    int32_t lo = int32_t(e.lo), hi = int32_t(e.hi);
    uint64_t sum = 0;
    for (int64_t i = 0; i < n;) {
        const int64_t end = std::min<int64_t>(n, i + 256);
        uint32_t part = 0;
        for (; i < end; ++i) {
            const int32_t c = v[i];
            part += uint32_t(c);
            lo = c < lo ? c : lo;
            hi = c > hi ? c : hi;
        }
        sum += part;
    }
    if (uint32_t(lo) < e.lo) {
        e.lo = uint32_t(lo);
        e.lo_at = at + (std::find(v, v + n, lo) - v);
    }
    if (uint32_t(hi) > e.hi) {
        e.hi = uint32_t(hi);
        e.hi_at = at + (std::find(v, v + n, hi) - v);
    }
    e.sum += sum;
}

// A capture longer than the points: cut into slices of one point pair each, and each
// slice drawn as a vertical span from its lowest to its highest sample (in the order
// they were taken, so that the line runs on from where the signal went) at the time of
// its middle. Whatever the signal does within a slice, its extremes show, as on a
// peak-detecting scope; a signal far faster than the slices fills its envelope instead
// of aliasing into a slow wave. Returns the sum of all codes.
uint64_t draw_extremes(int j, const osc_trace& a, double dps, double t0, double shift) {
    constexpr int slices = OSC_TRACE_POINTS / 2;
    const int64_t len = a.capture_len;
    const double period = a.period;
    const double gain = a.gain, base = a.base, offset = a.offset, vdiv = a.vdiv;
    const uint32_t mask = a.capture_mask;
    const uint32_t* ring = a.ring;
    uint32_t k = (a.head - uint32_t(len)) & mask;  // the capture's oldest sample
    uint64_t sum = 0;
    int p = 0;
    auto put = [&](double x, uint32_t code) { plot_set_sample(osc_plot, j, p++, x, (code * gain + base + offset) / vdiv); };
    int64_t begin = 0;
    for (int s = 1; s <= slices; ++s) {
        const int64_t end = len * s / slices;
        run_extremes e{0x7FFFFFFFu, 0, begin, begin, 0};
        for (int64_t n = begin; n < end;) {
            const int64_t run = std::min<int64_t>(end - n, int64_t(mask) + 1 - k);
            scan_run(ring + k, run, n, e);
            n += run;
            k = uint32_t(k + run) & mask;
        }
        sum += e.sum;
        // Sample n lies at t0 + (n + 1) * period; the middle of samples begin .. end - 1.
        const double x = (t0 + (double(begin + end - 1) / 2 + 1) * period) * dps + shift;
        if (e.lo_at <= e.hi_at) {
            put(x, e.lo);
            put(x, e.hi);
        } else {
            put(x, e.hi);
            put(x, e.lo);
        }
        begin = end;
    }
    return sum;
}

}  // namespace

void osc_draw_capture(osc_trace* acq, double w) {
    // The captures were taken with window w; the display settings applied next
    // rescale them to the window now selected.
    const double dps = w > 0 ? 40.0 / w : osc_state.divs_per_second;
    const double trig_time = trigger_state.time;
    for (int j = 0; j < osc_state.trace_count; ++j) {
        osc_trace& a = acq[j];
        if (!(a.flags & TRACE_ATTACHED)) continue;
        const int64_t len = a.capture_len;
        const double shift = (a.flags & TRACE_HIDDEN) ? OSC_HIDDEN_SHIFT : 0.0;
        // Sample n of the capture lies at t0 + (n + 1) * period from the trigger.
        const double t0 = (a.end_time - trig_time) - double(len) * a.period;
        const uint32_t first = (a.head - uint32_t(len)) & a.capture_mask;
        if (len > OSC_TRACE_POINTS) {
            osc_live[j].mean_code = uint32_t(draw_extremes(j, a, dps, t0, shift) / uint64_t(len));
        } else {
            // The mean of the samples up to the one that gave the last point.
            const int64_t walked = draw_walk(j, a, w, dps, t0, shift);
            if (walked > 0)
                osc_live[j].mean_code =
                    uint32_t(ring_sum(a.ring, a.capture_mask, first, uint64_t(walked)) / uint64_t(walked));
        }
        a.flags &= uint8_t(~TRACE_COMPLETE);
        a.head = a.tail = 0;
    }
    trigger_state.time = 0.0;
    if (osc_state.lamp_countdown == 0) lamp(true);
    osc_state.lamp_countdown = osc_state.lamp_ticks;
}

void osc_sync_display(osc_trace* acq, int redraw, double w) {
    if (differs(osc_state.position_req, osc_state.position)) {
        osc_state.position = osc_state.position_req;
        osc_plot.x.min = double(-10.0f - osc_state.position);
        osc_plot.x.max = double(10.0f - osc_state.position);
        redraw = 1;
    }
    double ratio = w / osc_state.window;
    if (!(w > 0) || !(osc_state.window > 0)) ratio = 1.0;  // nothing drawn with another window yet

    // The trigger-level line stands only over a source trace that is shown.
    bool marker = false;
    for (int j = 0; j < osc_state.trace_count; ++j) {
        const osc_trace& live = osc_live[j];
        osc_trace& a = acq[j];
        // A trace takes samples only into a ring of this run.
        const bool on = (live.flags & TRACE_ATTACHED) && a.ring;
        if (on != bool(a.flags & TRACE_ATTACHED)) {
            if (osc_widgets.trace_controls) osc_widgets.trace_controls(j, on);
            if (!on) {
                park_dataset(j);
                redraw = 1;
            }
            a.flags = uint8_t((a.flags & ~TRACE_ATTACHED) | (on ? TRACE_ATTACHED : 0));
            if (j == trigger_state.source) marker = true;
            continue;
        }
        if (((live.flags ^ a.flags) & TRACE_HIDDEN) && j == trigger_state.source) marker = true;
        if (((live.flags ^ a.flags) & TRACE_HIDDEN) || differs(live.vdiv, a.vdiv) || differs(live.offset, a.offset) ||
            ratio != 1.0) {
            const double new_shift = (live.flags & TRACE_HIDDEN) ? OSC_HIDDEN_SHIFT : 0.0;
            double old_shift = 0.0;
            for (int p = 0; p < OSC_TRACE_POINTS; ++p) {
                double x, y;
                if (!plot_get_sample(osc_plot, j, p, &x, &y) || x > OSC_WALK_END) break;
                if (p == 0) old_shift = x > OSC_HIDDEN_MARK ? OSC_HIDDEN_SHIFT : 0.0;
                plot_set_sample(osc_plot, j, p, (x - old_shift) * ratio + new_shift,
                                (a.vdiv * y - (a.offset - live.offset)) / live.vdiv);
            }
            a.flags = uint8_t((a.flags & ~TRACE_HIDDEN) | (live.flags & TRACE_HIDDEN));
            a.vdiv = live.vdiv;
            a.offset = live.offset;
            redraw = 1;
        }
    }
    if (marker)
        trig_marker_update();
    else if (redraw)
        plot_redraw(osc_plot);

    if (osc_state.lamp_countdown > 0 && --osc_state.lamp_countdown == 0) lamp(false);
}

void trig_marker_update() {
    const int tc = osc_state.trace_count;
    const int s = trigger_state.source;
    double y = -10.0;  // below the visible range
    if (trigger_source_kind(s, tc) == trigger_kind::trace && (osc_live[s].flags & TRACE_ATTACHED) &&
        !(osc_live[s].flags & TRACE_HIDDEN)) {
        const osc_trace& live = osc_live[s];
        y = (live.offset + trigger_state.level) / live.vdiv;
        if (osc_widgets.level_step) osc_widgets.level_step(osc_spin_inc(live.vdiv));
        const uint32_t c = trace_colors[s];
        if (size_t(tc) < osc_plot.datasets.size())
            osc_plot.datasets[tc].color = ((c >> 2) & 0x3F3F3F) + ((c >> 1) & 0x7F7F7F);
    }
    plot_set_sample(osc_plot, tc, 0, -40.0, y);
    plot_set_sample(osc_plot, tc, 1, 40.0, y);
    plot_redraw(osc_plot);
}

void osc_set_trace(int i, const trace_setup& setup) {
    if (!trace_in_view(i)) return;
    const double rate = setup.rate;
    if (rate == 0.0) {
        // Stops taking samples; the next tick copies the live bit back.
        osc_acq[i].flags &= uint8_t(~TRACE_ATTACHED);
        return;
    }
    if (!(rate > 0) || !std::isfinite(rate)) return;  // no sample period to work with
    osc_trace& live = osc_live[i];
    live.period = 1.0 / rate;
    osc_set_capture(live, osc_capture_len(osc_state.window, live.period));
    live.flags = uint8_t((live.flags & ~TRACE_ATTACHED) | (setup.on ? TRACE_ATTACHED : 0));
    live.span = setup.span;
    live.base = setup.base;
    live.gain = setup.gain;
    // No capture drawn yet: "Find zero" leaves the offset alone until there is one.
    live.mean_code = OSC_NO_MEAN;
    live.head = live.tail = 0;
    live.flags &= uint8_t(~TRACE_COMPLETE);
    live.end_time = 0.0;

    // A fresh capture; attaching and detaching reach the data path at the next tick.
    const uint8_t attached = osc_acq[i].flags & TRACE_ATTACHED;
    osc_acq[i] = live;
    osc_acq[i].flags = uint8_t((live.flags & ~TRACE_ATTACHED) | attached);
    // Start puts every traced channel on its trace again, on a new clock.
    if (!capture_under_way()) forget_trigger();

    // The source trace's codes mean other volts now: its threshold follows at once.
    // Any other trace leaves a pending change of the trigger settings to the tick.
    if (trigger_state.source == i) apply_trace_trigger(i);

    if (spectrum_hooks.set_trace) spectrum_hooks.set_trace(i, setup);
}

int osc_clamp_count(int count) {
    const int limit = osc_state.spin_limit;
    if (count < -limit) return -limit;
    if (count > limit) return limit;
    return count;
}

void trace_hide_set(int i, int state) {
    if (trace_in_view(i)) set_flag(osc_live[i].flags, TRACE_HIDDEN, state & 1);
}

int trace_offset_set(int i, int count) {
    count = osc_clamp_count(count);
    if (trace_in_view(i)) osc_live[i].offset = count * osc_state.unit_step;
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
    if (!trace_in_view(i) || item < 1 || item > vdiv_item_count()) return 0;
    osc_live[i].vdiv = double(osc_state.vdiv_table[item - 1].volts);
    return osc_spin_inc(osc_live[i].vdiv);
}

void trig_edge_set(int state) { trigger_state.edge = state; }

trigger_activity trigger_controls_active(int source) {
    const trigger_kind k = trigger_source_kind(source, osc_state.trace_count);
    return {k == trigger_kind::trace, k != trigger_kind::automatic};
}

int trigger_item_count() { return trigger_source_items(osc_state.trace_count, osc_state.ext_present != 0); }

trigger_activity trig_source_set(int item) {
    if (item >= 1 && item <= trigger_item_count()) {
        const int chosen = trigger_source_of_item(item);
        // Taking the source in force unchanged keeps a stored one this rack cannot use.
        if (chosen != trigger_state.source) trigger_state.stored_source = chosen;
        trigger_state.source = chosen;
    }
    return trigger_controls_active(trigger_state.source);
}

bool find_zero(int i, int* text) {
    if (!trace_in_view(i) || osc_live[i].mean_code == OSC_NO_MEAN) return false;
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

osc_settings osc_settings_apply(const osc_settings& s) {
    osc_settings applied = s;
    const int traces = std::min(osc_state.trace_count, OSC_MAX_TRACES);
    for (int i = 0; i < traces; ++i) {
        const osc_channel_settings& ch = s.channels[i];
        set_trace_source(i, ch.module, ch.channel);
        trace_hide_set(i, ch.hidden);
        trace_set_vdiv(i, ch.attenuation);
        applied.channels[i].offset = trace_offset_set(i, ch.offset);
    }
    trigger_state.edge = s.edge;
    applied.level = trig_level_set(s.level);
    trigger_state.source = s.trigger_channel;
    trigger_state.stored_source = s.stored_trigger_channel;
    timediv_select(s.timediv);
    // Captures from now on are taken with this window.
    osc_state.acq_window = osc_state.window;
    for (osc_trace& a : rec.osc_acq)
        if (a.period > 0) osc_set_capture(a, osc_capture_len(osc_state.window, a.period));
    position_move(float(s.timepos));
    return applied;
}

}  // namespace app
