// The spectrum view's data path: set-up from the configuration, the per-trace and
// per-tick hooks, the curves written into the plot model, the controls' requests and
// saving. Toolkit-free; widgets are reached through spectrum_widgets.
#include "views/fft_plot.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "views/fft_widgets.h"

namespace app {

spectrum_panel spectrum_panels[SPECTRUM_TRACES];
spectrum_state_t spectrum_state;
spectrum_widget_hooks spectrum_widgets = {};

namespace {

constexpr double min_amplitude = 1e-7;  // drawn at 0 dB
// Rates that differ only by rounding (1/period of equal clocks) count as equal.
constexpr double rate_tolerance = 1e-9;

spectrum_state_t& st = spectrum_state;

bool attached(int t) { return (osc_live[t].flags & TRACE_ATTACHED) != 0; }

double rate_of(int t) {
    const double p = osc_live[t].period;
    return p > 0.0 && std::isfinite(p) ? 1.0 / p : 0.0;
}

double parked_x() { return -2.0 * st.max_rate; }

void free_curves() {
    std::free(st.curve_x);
    st.curve_x = st.curve_y = nullptr;
}

void release() {
    fft_free();
    free_curves();
}

bool hooks_are_ours() {
    return spectrum_hooks.add_sample == spectrum_add_sample && spectrum_hooks.set_trace == spectrum_set_trace &&
           spectrum_hooks.tick == spectrum_tick && spectrum_hooks.stream_break == spectrum_stream_break;
}

// The x axis' lower end for an " X offset, Hz" item.
double x_offset_min(int item) {
    double v = st.base_decade;
    for (int i = 1; i < item; ++i) v *= 10.0;
    return v;
}

int x_offset_items() {
    double values[32];
    return spectrum_x_offset_values(st.max_rate, st.base_decade, values, 32);
}

// A stored or chosen list item brought into 1 .. items (1 when the list is empty).
int item_in_range(int item, int items) {
    if (item > items) item = items;
    return item < 1 ? 1 : item;
}

// Smallest bin b >= 2 with log10(b) >= g, as the per-bin test of the decimation would
// find it, without a logarithm per bin.
long first_bin_at(double g) {
    double x = std::pow(10.0, g);
    long b = x < 2.0 ? 2 : x > 1e15 ? static_cast<long>(1e15) : static_cast<long>(std::ceil(x));
    while (b > 2 && std::log10(static_cast<double>(b - 1)) >= g) --b;
    while (std::log10(static_cast<double>(b)) < g) ++b;
    return b;
}

void configure_plot(plot_model& p, int max_len) {
    // A widget showing this model stays attached to it.
    const plot_redraw_hook hook = p.redraw_hook;
    void* const hook_data = p.redraw_data;
    p = plot_model{};
    p.redraw_hook = hook;
    p.redraw_data = hook_data;
    p.padding_x = p.padding_y = 0;
    p.fg_color = 0xC0C000;
    p.grid_color = 0x3C3C00;
    p.grid_minor_color = 0x323200;
    p.bg_color = 0x000000;
    p.grid = p.grid_minor = true;

    p.x.scale = plot_scale::log10;
    p.x.position = plot_axis_position::start;
    p.x.label = "Frequency, Hz";
    p.x.tick_format = "%.4g";
    p.x.min = x_offset_min(st.x_offset_item);
    p.x.max = static_cast<double>(static_cast<long long>(st.max_rate) / 2);

    p.y.position = plot_axis_position::start;
    p.y.label = "Signal, dB";
    p.y.label_spacing = -15;
    p.y.major_span = 20.0;
    p.y.minor_divisions = 2;
    p.y.min = 0.0;
    p.y.max = static_cast<double>(static_cast<int>(db_ref));
    p.y.tick_cb = spectrum_ytick_cb;
    p.margin.right = 24;
    p.tips_cb = spectrum_tips_cb;

    // Two parked datasets per trace, in trace order: 2t the spectrum, 2t + 1 its sum.
    const int m = spectrum_curve_points(max_len);
    for (int t = 0; t < SPECTRUM_TRACES; ++t) {
        for (int s = 0; s < 2; ++s) {
            const int d = plot_add_dataset(p, std::to_string(2 * t + s), m, parked_x(), 0.0);
            p.datasets[d].color = trace_colors[t];
            if (s == 1) {
                p.datasets[d].mode = plot_mode::area;
                p.datasets[d].area_alpha = 64;
            }
        }
    }
}

void read_settings(const config_store* c, int max_len) {
    auto get = [c](const char* group, const char* key, int def) {
        return c ? config_get_int(c, group, key, def) : def;
    };
    st.base_decade = spectrum_base_decade(st.max_rate);
    int points = get("fft", "points", 2);
    st.points_item = item_in_range(points == 0 ? 2 : points, spectrum_points_items(max_len));
    st.selected_points = st.applied_points = 1024 << (st.points_item - 1);
    int offset = get("fft", "x_offset", 1);
    st.x_offset_item = item_in_range(offset == 0 ? 1 : offset, x_offset_items());
    st.redraw_requested = 1;

    for (int t = 0; t < SPECTRUM_TRACES; ++t) {
        char group[32];
        std::snprintf(group, sizeof group, "fft_channel_%d", t + 1);
        const bool hidden = get(group, "hidden", 0) & 1;
        const bool hidden_sum = get(group, "hidden_sum", 0) & 1;
        spectrum_inputs[t].flags = (hidden ? SPECTRUM_HIDDEN : 0) | (hidden_sum ? SPECTRUM_HIDDEN_SUM : 0);
        spectrum_panels[t] = spectrum_panel{};
        spectrum_panels[t].flags = (hidden ? PANEL_HIDE : 0) | (hidden_sum ? PANEL_HIDE_SUM : 0);
    }
}

}  // namespace

int spectrum_curve_points(int max_len) {
    return 1000 + static_cast<int>((1.0 - 3.0 / std::log10(max_len / 2)) * 1000.0);
}

int spectrum_points_items(int max_len) {
    const int c = std::countr_zero(static_cast<unsigned>(max_len));
    return c > 9 ? c - 9 : 0;
}

double spectrum_base_decade(double max_rate) {
    const double r = max_rate >= 1.0 ? max_rate : 1.0;
    return std::pow(10.0, std::trunc(std::log10(r)) - 6.0);
}

int spectrum_x_offset_values(double max_rate, double base_decade, double* values, int max) {
    int n = 0;
    for (double v = base_decade; v <= max_rate / 100.0 && n < max; v *= 10.0) values[n++] = v;
    return n;
}

int spectrum_setup(plot_model* plot, double max_rate, int max_len, double ref, int sync, const config_store* c) {
    release();
    if (hooks_are_ours()) spectrum_hooks = {};
    if (!plot || max_len < SPECTRUM_MIN_LEN || max_len > (1 << 30) ||
        !std::has_single_bit(static_cast<unsigned>(max_len)) || !(max_rate >= 0.0) || !std::isfinite(max_rate))
        return 1;
    if (fft_init(max_len, fft_ip_len(max_len)) != 0) return 1;
    const int m = spectrum_curve_points(max_len);
    auto* curves = static_cast<double*>(std::calloc(2 * static_cast<std::size_t>(m), sizeof(double)));
    if (!curves) {
        fft_free();
        return 1;
    }

    st = spectrum_state_t{};
    st.plot = plot;
    st.max_rate = max_rate;
    st.curve_points = m;
    st.curve_x = curves;
    st.curve_y = curves + m;
    st.sync = sync;
    db_ref = ref;
    read_settings(c, max_len);
    configure_plot(*plot, max_len);

    spectrum_hooks.set_trace = spectrum_set_trace;
    spectrum_hooks.add_sample = spectrum_add_sample;
    spectrum_hooks.tick = spectrum_tick;
    spectrum_hooks.stream_break = spectrum_stream_break;
    return 0;
}

void spectrum_set_trace(int trace) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES || !st.plot || !fft_max_len) return;
    double fastest = 0.0;
    for (int t = 0; t < SPECTRUM_TRACES; ++t)
        if (attached(t) && rate_of(t) > fastest) fastest = rate_of(t);
    const double fmax = fastest == 0.0 ? st.max_rate : std::fmin(st.max_rate, fastest);
    if (fmax != st.axis_rate) {
        st.axis_rate = fmax;
        st.plot->x.max = fmax * 0.5;
    }
    // The longest block at this trace's rate that lasts no longer than N samples at fmax.
    const double fit = fft_max_len * rate_of(trace) / fmax * (1.0 + rate_tolerance);
    int longest = 1;
    while (longest < fft_max_len && 2.0 * longest <= fit) longest *= 2;
    int n = st.selected_points < longest ? st.selected_points : longest;
    if (n < SPECTRUM_MIN_LEN) n = SPECTRUM_MIN_LEN;

    spectrum_input& in = spectrum_inputs[trace];
    in.fft_len = n;
    in.flags &= ~SPECTRUM_COMPUTED;
    in.count = 0;
    in.sum_count = 0;
    spectrum_panels[trace].log_step = std::log10(static_cast<double>(n)) / 1000.0;
}

int spectrum_plot_curve(int dataset) {
    const int t = dataset / 2;
    const bool sum_curve = dataset & 1;
    if (dataset < 0 || t >= SPECTRUM_TRACES || !st.curve_x) return 0;
    const int m = st.curve_points;
    plot_dataset& ds = st.plot->datasets[static_cast<std::size_t>(dataset)];
    if (ds.x.size() != static_cast<std::size_t>(m) || ds.y.size() != static_cast<std::size_t>(m)) return 0;

    const spectrum_input& in = spectrum_inputs[t];
    const int bins = in.fft_len / 2;
    const double df = rate_of(t) / in.fft_len;
    const bool hidden = in.flags & (sum_curve ? SPECTRUM_HIDDEN_SUM : SPECTRUM_HIDDEN);
    const double xoff = hidden ? -st.max_rate : 0.0;
    const double step = spectrum_panels[t].log_step;
    const double low = 2.0 * db_ref;
    const double per_block = in.sum_count > 0 ? 1.0 / in.sum_count : 0.0;

    int k = 0;
    double g = 0.0;
    long group_end = 0;  // bins up to 1 end their group; later ones from first_bin_at(g)
    double hi = -1.0, lo = low, hi_f = 0.0, lo_f = 0.0;
    for (int b = 0; b < bins; ++b) {
        double v;
        if (sum_curve) {
            const double s = in.sum[b] * per_block;
            v = s > min_amplitude ? 20.0 * std::log10(s) + db_ref : 0.0;
        } else {
            v = in.data[b];
        }
        const double f = b * df;
        if (v > hi) {
            hi = v;
            hi_f = f;
        }
        if (v < lo) {
            lo = v;
            lo_f = f;
        }
        if (b > 1 && b < group_end) continue;
        // The group ends: its extremes, the lower frequency first.
        const int need = hi_f == lo_f ? 1 : 2;
        if (k + need > m) break;
        if (need == 1) {
            st.curve_x[k] = hi_f + xoff;
            st.curve_y[k++] = hi;
        } else if (lo_f < hi_f) {
            st.curve_x[k] = lo_f + xoff;
            st.curve_y[k++] = lo;
            st.curve_x[k] = hi_f + xoff;
            st.curve_y[k++] = hi;
        } else {
            st.curve_x[k] = hi_f + xoff;
            st.curve_y[k++] = hi;
            st.curve_x[k] = lo_f + xoff;
            st.curve_y[k++] = lo;
        }
        if (k == m) break;
        g += step;
        group_end = first_bin_at(g);
        hi = -1.0;
        lo = low;
    }

    // The unused samples first, at the curve's own offset so they stay out of sight.
    for (int i = 0; i < m - k; ++i) {
        ds.x[i] = xoff;
        ds.y[i] = 0.0;
    }
    std::memcpy(ds.x.data() + (m - k), st.curve_x, sizeof(double) * k);
    std::memcpy(ds.y.data() + (m - k), st.curve_y, sizeof(double) * k);
    return k;
}

void spectrum_shift_curve(int dataset, bool reset) {
    double x0, y0;
    if (!st.plot || !plot_get_sample(*st.plot, dataset, 0, &x0, &y0)) return;
    const double park = parked_x();
    if (x0 <= park) return;
    plot_dataset& ds = st.plot->datasets[static_cast<std::size_t>(dataset)];
    const std::size_t n = std::min(ds.x.size(), ds.y.size());
    if (reset) {
        for (std::size_t i = 0; i < n; ++i) {
            ds.x[i] = park;
            ds.y[i] = 0.0;
        }
        return;
    }
    const double shift = x0 >= 0.0 ? -st.max_rate : st.max_rate;
    for (std::size_t i = 0; i < n; ++i) ds.x[i] += shift;
}

void spectrum_tick() {
    if (!st.plot || !st.curve_x) return;
    bool redraw = false, plotted = false;

    // 1. Transform the full blocks; plot once every attached trace has one.
    if (st.sync == 0 || osc_state.new_capture) {
        bool all_ready = true;
        for (int t = 0; t < SPECTRUM_TRACES; ++t) {
            spectrum_input& in = spectrum_inputs[t];
            if (!attached(t) || (in.flags & SPECTRUM_COMPUTED)) continue;
            if (in.count >= in.fft_len) {
                spectrum_compute(t);
                in.flags |= SPECTRUM_COMPUTED;
            } else {
                all_ready = false;
            }
        }
        if (all_ready) {
            for (int t = 0; t < SPECTRUM_TRACES; ++t) {
                if (!attached(t)) continue;
                spectrum_input& in = spectrum_inputs[t];
                spectrum_panel& panel = spectrum_panels[t];
                spectrum_plot_curve(2 * t);
                if (panel.flags & PANEL_SUM_RESTART) {
                    // This block is dropped from the sum; the next one starts it.
                    panel.flags &= ~PANEL_SUM_RESTART;
                    in.sum_count = 0;
                } else {
                    spectrum_plot_curve(2 * t + 1);
                }
                if (spectrum_widgets.rms_text) {
                    char text[64];
                    std::snprintf(text, sizeof text, "RMS: %g", in.rms);
                    spectrum_widgets.rms_text(t, text);
                }
                in.count = 0;
                in.flags &= ~SPECTRUM_COMPUTED;
            }
            osc_state.new_capture = 0;
            redraw = plotted = true;
        }
    }

    // 2. The rows follow the attachments; hide and clear requests are applied.
    for (int t = 0; t < SPECTRUM_TRACES; ++t) {
        spectrum_input& in = spectrum_inputs[t];
        spectrum_panel& panel = spectrum_panels[t];
        const bool now = attached(t);
        if (now != ((panel.flags & PANEL_ATTACHED) != 0)) {
            if (spectrum_widgets.trace_row) spectrum_widgets.trace_row(t, now);
            if (now) {
                panel.flags |= PANEL_ATTACHED;
            } else {
                panel.flags &= ~PANEL_ATTACHED;
                spectrum_shift_curve(2 * t, true);
                spectrum_shift_curve(2 * t + 1, true);
            }
            redraw = true;
            continue;
        }
        if (((in.flags & SPECTRUM_HIDDEN) != 0) != ((panel.flags & PANEL_HIDE) != 0)) {
            spectrum_shift_curve(2 * t, false);
            in.flags ^= SPECTRUM_HIDDEN;
            redraw = true;
        }
        if (((in.flags & SPECTRUM_HIDDEN_SUM) != 0) != ((panel.flags & PANEL_HIDE_SUM) != 0)) {
            spectrum_shift_curve(2 * t + 1, false);
            in.flags ^= SPECTRUM_HIDDEN_SUM;
            redraw = true;
        }
        if (panel.flags & PANEL_CLEAR_SUM) {
            double x;
            for (int i = 0; plot_get_sample(*st.plot, 2 * t + 1, i, &x, nullptr); ++i)
                plot_set_sample(*st.plot, 2 * t + 1, i, x, 0.0);
            panel.flags = (panel.flags & ~PANEL_CLEAR_SUM) | PANEL_SUM_RESTART;
            redraw = true;
        }
    }

    // 3. At most one redraw per tick.
    if (redraw || st.redraw_requested) plot_redraw(*st.plot);
    st.redraw_requested = 0;

    // 4. A new FFT length, only after a complete plotting pass.
    if (st.applied_points != st.selected_points && plotted) {
        for (int t = 0; t < SPECTRUM_TRACES; ++t) {
            spectrum_shift_curve(2 * t, true);
            spectrum_shift_curve(2 * t + 1, true);
            spectrum_set_trace(t);
        }
        st.applied_points = st.selected_points;
    }
}

void spectrum_ytick_cb(char* label, std::size_t size, double value) {
    if (size == 0) return;
    std::snprintf(label, size < 14 ? size : 14, "%g", value - db_ref);
}

void spectrum_tips_cb(char* tip, std::size_t size) {
    // "<dataset> (<x>, <y>)"; anything else stays as it is.
    char* p;
    const long number = std::strtol(tip, &p, 10);
    if (p == tip || std::strncmp(p, " (", 2) != 0) return;
    char* q;
    const double x = std::strtod(p + 2, &q);
    if (q == p + 2 || std::strncmp(q, ", ", 2) != 0) return;
    char* r;
    const double y = std::strtod(q + 2, &r);
    if (r == q + 2 || number < 0 || number >= 2 * SPECTRUM_TRACES) return;
    std::snprintf(tip, size, "Ch.%ld%s, %.2f Hz, %.1f dB", number / 2 + 1, number % 2 ? " sum" : "", x, y - db_ref);
}

void spectrum_hide_cb(int name, int state) {
    const int t = name / 2;
    if (name < 0 || t >= SPECTRUM_TRACES) return;
    const uint8_t bit = name % 2 ? PANEL_HIDE_SUM : PANEL_HIDE;
    if (state)
        spectrum_panels[t].flags |= bit;
    else
        spectrum_panels[t].flags &= ~bit;
}

void clear_sum_cb(int trace) {
    if (static_cast<unsigned>(trace) < SPECTRUM_TRACES) spectrum_panels[trace].flags |= PANEL_CLEAR_SUM;
}

void fft_points_cb(int item) {
    if (!fft_max_len) return;
    st.points_item = item_in_range(item, spectrum_points_items(fft_max_len));
    st.selected_points = 1024 << (st.points_item - 1);
}

void x_offset_cb(int item) {
    if (!st.plot) return;
    st.x_offset_item = item_in_range(item, x_offset_items());
    st.plot->x.min = x_offset_min(st.x_offset_item);
    st.redraw_requested = 1;
}

void spectrum_save_config() {
    if (!st.curve_x) return;
    if (app_config) {
        config_set_int(app_config, "fft", "points", st.points_item);
        config_set_int(app_config, "fft", "x_offset", st.x_offset_item);
        for (int t = 0; t < SPECTRUM_TRACES; ++t) {
            char group[32];
            std::snprintf(group, sizeof group, "fft_channel_%d", t + 1);
            config_set_int(app_config, group, "hidden", (spectrum_inputs[t].flags & SPECTRUM_HIDDEN) ? 1 : 0);
            config_set_int(app_config, group, "hidden_sum", (spectrum_inputs[t].flags & SPECTRUM_HIDDEN_SUM) ? 1 : 0);
        }
    }
    if (hooks_are_ours()) spectrum_hooks = {};
    release();
}

}  // namespace app
