// The spectrum view's data path: set-up from the configuration, the per-trace and
// per-tick hooks, the curves written into the plot model, the controls' requests and
// saving. Toolkit-free; widgets are reached through spectrum_widgets.
#include "amplitude_spectrum/amplitude_spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/config.h"
#include "core/hooks.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TAVO_FFT_SCALAR_ONLY)
#define TAVO_SCAN_VECTOR 1
#include <immintrin.h>
#endif

namespace app {

namespace {

spectrum_view_record rec;
// The record's parts, and the computation's, under the names the view has always used.
spectrum_panel* const spectrum_panels = rec.spectrum_panels;
spectrum_state_t& spectrum_state = rec.spectrum_state;
const spectrum_input* const spectrum_inputs = spectrum_blocks().spectrum_inputs;

constexpr double min_amplitude = 1e-7;  // drawn at 0 dB
// Rates that differ only by rounding (1/period of equal clocks) count as equal.
constexpr double rate_tolerance = 1e-9;

spectrum_state_t& st = spectrum_state;

bool attached(int t) { return spectrum_inputs[t].setup.on; }

double rate_of(const trace_setup& s) { return s.rate > 0.0 && std::isfinite(s.rate) ? s.rate : 0.0; }
double rate_of(int t) { return rate_of(spectrum_inputs[t].setup); }
double db_ref() { return spectrum_blocks().db_ref; }
int fft_max_len() { return spectrum_blocks().fft_max_len; }

double parked_x() { return -2.0 * st.max_rate; }

void free_curves() {
    std::free(st.curve_x);
    st.curve_x = st.curve_y = nullptr;
    for (int t = 0; t < SPECTRUM_TRACES; ++t) spectrum_panels[t].grid = decimation_grid{0.0, 0, -1, nullptr};
}

void release() {
    fft_free();
    free_curves();
}

bool hooks_are_ours() {
    return spectrum_hooks.add_sample == spectrum_add_sample && spectrum_hooks.add_samples == spectrum_add_samples &&
           spectrum_hooks.set_trace == spectrum_set_trace &&
           spectrum_hooks.tick == spectrum_tick && spectrum_hooks.stream_break == spectrum_stream_break;
}

// The value of an " X offset, Hz" item.
double x_offset_value(int item) {
    double v = st.base_decade;
    for (int i = 1; i < item; ++i) v *= 10.0;
    return v;
}

// The x axis' lower end: the chosen offset, or, when the offset reaches the axis' upper
// end (a slow trace, a large clock divisor), the offset's decades down to the first that
// leaves a decade of axis. A log axis from at or above its end has no room, and the plot
// would draw nothing at all: no axes, numbers or grid.
double x_axis_min(double offset, double max) {
    if (!(offset >= max) || !(max > 0.0)) return offset;
    double v = offset;
    while (v > max / 10.0) v /= 10.0;
    return v;
}

void apply_x_range() { st.plot->x.min = x_axis_min(x_offset_value(st.x_offset_item), st.plot->x.max); }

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

// The group ends of the per-bin decimation: bins 0 and 1 end theirs; after that a group
// ends at the first bin b with log10(b) >= g, g growing by step with every group.
const decimation_grid& grid_of(int t, double step, int bins) {
    decimation_grid& grid = spectrum_panels[t].grid;
    if (grid.groups >= 0 && grid.step == step && grid.bins == bins) return grid;
    grid.step = step;
    grid.bins = bins;
    grid.groups = 0;
    double g = 0.0;
    for (long b = 0; b < bins && grid.groups < st.curve_points;) {
        grid.ends[grid.groups++] = static_cast<int>(b);
        g += step;
        const long next = first_bin_at(g);
        b = b + 1 <= 1 ? b + 1 : std::max(b + 1, next);
    }
    return grid;
}

constexpr double infinity = std::numeric_limits<double>::infinity();

// A group's extremes, chosen as the per-bin pass chose them: against the starting hi
// and lo, strict comparisons, the first bin of equal values winning. A bin of -1 means
// no value passed the start, and the curve keeps the previous group's frequency.
struct extremes {
    double hi, lo;
    int hi_bin, lo_bin;
};

// The spectrum curve: levels stored per bin, compared as the per-bin pass compared them.
extremes level_extremes(const double* v, int from, int to, double hi0, double lo0) {
    extremes e{hi0, lo0, -1, -1};
    for (int b = from; b <= to; ++b) {
        const double x = v[b];
        if (x > e.hi) {
            e.hi = x;
            e.hi_bin = b;
        }
        if (x < e.lo) {
            e.lo = x;
            e.lo_bin = b;
        }
    }
    return e;
}

// The sum curve's level of a mean amplitude.
double sum_level(double s) { return s > min_amplitude ? 20.0 * std::log10(s) + db_ref() : 0.0; }

// The sum curve: the levels come from the means s = sum * per_block. Above the floor the
// level grows with s, so a group's extreme level lies at its extreme mean, and the
// logarithm is taken there only. Means closer to it than `near` (relative) may round to
// the same level; an earlier one of those is looked for only when the mean that was
// the extreme before the last one comes that close. At or below the floor the level is 0.
extremes sum_extremes(const double* sum, double per_block, int from, int to, double hi0, double lo0, double near) {
    if (from == to) {  // the bins below the grid's step: each its own group
        const double v = sum_level(sum[from] * per_block);
        return {v > hi0 ? v : hi0, v < lo0 ? v : lo0, v > hi0 ? from : -1, v < lo0 ? from : -1};
    }
    double top = min_amplitude, bottom = infinity;  // the extreme means above the floor
    double before_top = 0.0, before_bottom = infinity;
    int top_bin = -1, bottom_bin = -1, floor_bin = -1;
    for (int b = from; b <= to; ++b) {
        const double s = sum[b] * per_block;
        if (s > min_amplitude) {
            if (s > top) {
                before_top = top_bin < 0 ? 0.0 : top;
                top = s;
                top_bin = b;
            }
            if (s < bottom || bottom_bin < 0) {
                before_bottom = bottom_bin < 0 ? infinity : bottom;
                bottom = s;
                bottom_bin = b;
            }
        } else if (floor_bin < 0) {
            floor_bin = b;
        }
    }
    // The first bin of level v among the floor's first bin, the extreme's and, when
    // needed, the means before it within `near`.
    auto first_at = [&](double v, int extreme_bin, double extreme_level, bool close, double low_mean, double high_mean) {
        int first = to + 1;
        if (floor_bin >= 0 && v == 0.0) first = floor_bin;
        if (extreme_bin >= 0 && extreme_bin < first && extreme_level == v) first = extreme_bin;
        if (close) {
            for (int b = from; b < first; ++b) {
                const double s = sum[b] * per_block;
                if (s > min_amplitude && s >= low_mean && s <= high_mean && sum_level(s) == v) return b;
            }
        }
        return first;
    };
    extremes e{hi0, lo0, -1, -1};
    const double top_level = top_bin >= 0 ? sum_level(top) : -infinity;
    const double bottom_level = bottom_bin >= 0 ? (bottom_bin == top_bin ? top_level : sum_level(bottom)) : infinity;
    double v_top = top_level, v_bottom = bottom_level;
    if (floor_bin >= 0) {
        v_top = v_top > 0.0 ? v_top : 0.0;
        v_bottom = v_bottom < 0.0 ? v_bottom : 0.0;
    }
    if (v_top > hi0) {
        const double low_mean = top * (1.0 - near);
        e = {v_top, e.lo, first_at(v_top, top_bin, top_level, before_top >= low_mean, low_mean, infinity), -1};
    }
    if (v_bottom < lo0) {
        const double high_mean = bottom * (1.0 + near);
        e = {e.hi, v_bottom, e.hi_bin,
             first_at(v_bottom, bottom_bin, bottom_level, before_bottom <= high_mean, 0.0, high_mean)};
    }
    return e;
}

#ifdef TAVO_SCAN_VECTOR
#pragma GCC push_options
#pragma GCC target("avx2")

// The same choices four bins at a time where the processor has AVX2: a pass for the
// extreme values, then a search for the first bin that has them.
typedef double lanes __attribute__((vector_size(32)));
typedef int64_t masks __attribute__((vector_size(32)));

inline lanes load(const double* p) {
    lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline lanes splat(double x) { return lanes{x, x, x, x}; }
inline int bits_of(masks m) { return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)); }
inline double top_of(lanes v) {
    const double a = v[0] > v[1] ? v[0] : v[1], b = v[2] > v[3] ? v[2] : v[3];
    return a > b ? a : b;
}
inline double bottom_of(lanes v) {
    const double a = v[0] < v[1] ? v[0] : v[1], b = v[2] < v[3] ? v[2] : v[3];
    return a < b ? a : b;
}

constexpr int vector_min_bins = 8;  // shorter groups go the scalar way

// The first bin b in from..to with v[b] == x; x is there.
int vector_first_equal(const double* v, int from, int to, double x) {
    int b = from;
    for (; b + 4 <= to + 1; b += 4)
        if (const int m = bits_of(load(v + b) == splat(x))) return b + std::countr_zero(static_cast<unsigned>(m));
    while (b < to && !(v[b] == x)) ++b;
    return b;
}

extremes vector_level_extremes(const double* v, int from, int to, double hi0, double lo0) {
    if (to - from + 1 < vector_min_bins) return level_extremes(v, from, to, hi0, lo0);
    lanes mx = splat(-infinity), mn = splat(infinity);
    int b = from;
    for (; b + 4 <= to + 1; b += 4) {
        const lanes x = load(v + b);
        mx = x > mx ? x : mx;
        mn = x < mn ? x : mn;
    }
    double top = top_of(mx), bottom = bottom_of(mn);
    for (; b <= to; ++b) {
        top = v[b] > top ? v[b] : top;
        bottom = v[b] < bottom ? v[b] : bottom;
    }
    extremes e{hi0, lo0, -1, -1};
    if (top > hi0) {
        e.hi_bin = vector_first_equal(v, from, to, top);
        e.hi = v[e.hi_bin];
    }
    if (bottom < lo0) {
        e.lo_bin = vector_first_equal(v, from, to, bottom);
        e.lo = v[e.lo_bin];
    }
    return e;
}

extremes vector_sum_extremes(const double* sum, double per_block, int from, int to, double hi0, double lo0,
                             double near) {
    if (to - from + 1 < vector_min_bins) return sum_extremes(sum, per_block, from, to, hi0, lo0, near);
    const lanes floor = splat(min_amplitude), scale = splat(per_block);
    lanes top4 = floor, bottom4 = splat(infinity);
    masks at_floor = {};
    int b = from;
    for (; b + 4 <= to + 1; b += 4) {
        const lanes s = load(sum + b) * scale;
        const masks above = s > floor;
        top4 = s > top4 ? s : top4;
        const lanes t = above ? s : splat(infinity);
        bottom4 = t < bottom4 ? t : bottom4;
        at_floor |= ~above;
    }
    double top = top_of(top4), bottom = bottom_of(bottom4);
    bool floor_seen = bits_of(at_floor) != 0;
    for (; b <= to; ++b) {
        const double s = sum[b] * per_block;
        const bool above = s > min_amplitude;
        top = s > top ? s : top;
        const double t = above ? s : infinity;
        bottom = t < bottom ? t : bottom;
        floor_seen = floor_seen || !above;
    }
    const bool above_seen = top > min_amplitude;
    const double top_level = above_seen ? sum_level(top) : -infinity;
    const double bottom_level = above_seen ? (bottom == top ? top_level : sum_level(bottom)) : infinity;
    auto mean_level = [&](double mean) { return mean == top ? top_level : bottom_level; };
    double v_top = top_level, v_bottom = bottom_level;
    if (floor_seen) {
        v_top = v_top > 0.0 ? v_top : 0.0;
        v_bottom = v_bottom < 0.0 ? v_bottom : 0.0;
    }
    // The first bin of level v: candidates are the means within low..high (relative
    // `near` of the extreme) and, for a level of 0, those at the floor.
    auto first_at = [&](double v, double low, double high, double mean) {
        const masks floor_counts = v == 0.0 ? ~masks{} : masks{};
        int c = from;
        for (;;) {
            for (; c + 4 <= to + 1; c += 4) {
                const lanes s = load(sum + c) * scale;
                const masks above = s > floor;
                if (const int m = bits_of((above & (s >= splat(low)) & (s <= splat(high))) | (~above & floor_counts))) {
                    c += std::countr_zero(static_cast<unsigned>(m));
                    break;
                }
            }
            if (c >= to) return to;
            const double s = sum[c] * per_block;
            // The extreme mean itself has a level known already.
            if (s > min_amplitude ? s >= low && s <= high && (s == mean ? mean_level(mean) : sum_level(s)) == v
                                  : v == 0.0)
                return c;
            ++c;
        }
    };
    extremes e{hi0, lo0, -1, -1};
    if (v_top > hi0) e = {v_top, e.lo, first_at(v_top, top * (1.0 - near), infinity, top), -1};
    if (v_bottom < lo0) e = {e.hi, v_bottom, e.hi_bin, first_at(v_bottom, 0.0, bottom * (1.0 + near), bottom)};
    return e;
}

#pragma GCC pop_options

bool vector_unit_present() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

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
    p.x.max = static_cast<double>(static_cast<long long>(st.max_rate) / 2);
    p.x.min = x_axis_min(x_offset_value(st.x_offset_item), p.x.max);

    p.y.position = plot_axis_position::start;
    p.y.label = "Signal, dB";
    p.y.label_spacing = -15;
    p.y.major_span = 20.0;
    p.y.minor_divisions = 2;
    p.y.min = 0.0;
    p.y.max = static_cast<double>(static_cast<int>(db_ref()));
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
        spectrum_set_hidden(t, uint8_t((hidden ? SPECTRUM_HIDDEN : 0) | (hidden_sum ? SPECTRUM_HIDDEN_SUM : 0)));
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

const spectrum_view_record& spectrum_view() { return rec; }
spectrum_view_record& spectrum_view_for_tests() { return rec; }

int spectrum_setup(plot_model* plot, const spectrum_setup_options& o) {
    const double max_rate = o.max_rate;
    const int max_len = o.max_len;
    release();
    if (hooks_are_ours()) spectrum_hooks = {};
    if (!plot || max_len < SPECTRUM_MIN_LEN || max_len > (1 << 30) ||
        !std::has_single_bit(static_cast<unsigned>(max_len)) || !(max_rate >= 0.0) || !std::isfinite(max_rate))
        return 1;
    if (fft_init(max_len, fft_ip_len(max_len)) != 0) return 1;
    const int m = spectrum_curve_points(max_len);
    // The two curve buffers, then every trace's group ends.
    const std::size_t curve_bytes = 2 * static_cast<std::size_t>(m) * sizeof(double);
    auto* curves = static_cast<double*>(std::calloc(curve_bytes + SPECTRUM_TRACES * static_cast<std::size_t>(m) * sizeof(int), 1));
    if (!curves) {
        fft_free();
        return 1;
    }

    st = spectrum_state_t{};
    st.plot = plot;
    st.max_rate = max_rate >= 1.0 ? max_rate : SPECTRUM_NOMINAL_RATE;
    st.curve_points = m;
    st.curve_x = curves;
    st.curve_y = curves + m;
    st.sync = o.sync;
    set_db_ref(o.db_ref);
    read_settings(o.config, max_len);
    auto* ends = reinterpret_cast<int*>(reinterpret_cast<char*>(curves) + curve_bytes);
    for (int t = 0; t < SPECTRUM_TRACES; ++t) spectrum_panels[t].grid = decimation_grid{0.0, 0, -1, ends + t * m};
    configure_plot(*plot, max_len);

    spectrum_hooks.set_trace = spectrum_set_trace;
    spectrum_hooks.add_sample = spectrum_add_sample;
    spectrum_hooks.add_samples = spectrum_add_samples;
    spectrum_hooks.tick = spectrum_tick;
    spectrum_hooks.stream_break = spectrum_stream_break;
    return 0;
}

void spectrum_set_trace(int trace, const trace_setup& setup) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES || !st.plot || !fft_max_len()) return;
    double fastest = 0.0;
    for (int t = 0; t < SPECTRUM_TRACES; ++t) {
        const trace_setup& s = t == trace ? setup : spectrum_inputs[t].setup;
        if (s.on && rate_of(s) > fastest) fastest = rate_of(s);
    }
    const double fmax = fastest == 0.0 ? st.max_rate : std::fmin(st.max_rate, fastest);
    if (fmax != st.axis_rate) {
        st.axis_rate = fmax;
        st.plot->x.max = fmax * 0.5;
        apply_x_range();
    }
    // The longest block at this trace's rate that lasts no longer than N samples at fmax.
    const double fit = fft_max_len() * rate_of(setup) / fmax * (1.0 + rate_tolerance);
    int longest = 1;
    while (longest < fft_max_len() && 2.0 * longest <= fit) longest *= 2;
    int n = st.selected_points < longest ? st.selected_points : longest;
    if (n < SPECTRUM_MIN_LEN) n = SPECTRUM_MIN_LEN;

    spectrum_block_setup(trace, setup, n);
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
    const double db_ref = spectrum_blocks().db_ref;
    const double low = 2.0 * db_ref;
    const double per_block = in.sum_count > 0 ? 1.0 / in.sum_count : 0.0;

    // Per group its extremes, the lower frequency first; a group whose points do not fit
    // ends the curve.
    const decimation_grid& grid = grid_of(t, step, bins);
#ifdef TAVO_SCAN_VECTOR
    const bool vector = vector_unit_present();
#endif
    const double near = 1e-9 + 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(db_ref);
    int k = 0;
    double hi_f = 0.0, lo_f = 0.0;
    int from = 0;
    for (int i = 0; i < grid.groups; from = grid.ends[i++] + 1) {
        const int to = grid.ends[i];
#ifdef TAVO_SCAN_VECTOR
        const extremes e = !vector ? sum_curve ? sum_extremes(in.sum, per_block, from, to, -1.0, low, near)
                                               : level_extremes(in.data, from, to, -1.0, low)
                           : sum_curve ? vector_sum_extremes(in.sum, per_block, from, to, -1.0, low, near)
                                       : vector_level_extremes(in.data, from, to, -1.0, low);
#else
        const extremes e = sum_curve ? sum_extremes(in.sum, per_block, from, to, -1.0, low, near)
                                     : level_extremes(in.data, from, to, -1.0, low);
#endif
        const double hi = e.hi, lo = e.lo;
        if (e.hi_bin >= 0) hi_f = e.hi_bin * df;
        if (e.lo_bin >= 0) lo_f = e.lo_bin * df;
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

void spectrum_tick(bool new_capture) {
    if (!st.plot || !st.curve_x) return;
    bool redraw = false, plotted = false;
    if (new_capture) st.new_capture = 1;

    // 1. Transform the full blocks; plot once every attached trace has one.
    if (st.sync == 0 || st.new_capture) {
        bool all_ready = true;
        for (int t = 0; t < SPECTRUM_TRACES; ++t) {
            const spectrum_input& in = spectrum_inputs[t];
            if (!attached(t) || (in.flags & SPECTRUM_COMPUTED)) continue;
            if (in.count >= in.fft_len)
                spectrum_compute(t);
            else
                all_ready = false;
        }
        if (all_ready) {
            for (int t = 0; t < SPECTRUM_TRACES; ++t) {
                if (!attached(t)) continue;
                const spectrum_input& in = spectrum_inputs[t];
                spectrum_panel& panel = spectrum_panels[t];
                spectrum_plot_curve(2 * t);
                // This block is dropped from the sum after a clear; the next one starts it.
                const bool restart = panel.flags & PANEL_SUM_RESTART;
                if (restart)
                    panel.flags &= ~PANEL_SUM_RESTART;
                else
                    spectrum_plot_curve(2 * t + 1);
                if (spectrum_widgets.rms_text) {
                    char text[64];
                    std::snprintf(text, sizeof text, "RMS: %g", in.rms);
                    spectrum_widgets.rms_text(t, text);
                }
                spectrum_block_plotted(t, restart);
            }
            st.new_capture = 0;
            redraw = plotted = true;
        }
    }

    // 2. The rows follow the attachments; hide and clear requests are applied.
    for (int t = 0; t < SPECTRUM_TRACES; ++t) {
        const spectrum_input& in = spectrum_inputs[t];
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
            spectrum_set_hidden(t, uint8_t(in.flags ^ SPECTRUM_HIDDEN));
            redraw = true;
        }
        if (((in.flags & SPECTRUM_HIDDEN_SUM) != 0) != ((panel.flags & PANEL_HIDE_SUM) != 0)) {
            spectrum_shift_curve(2 * t + 1, false);
            spectrum_set_hidden(t, uint8_t(in.flags ^ SPECTRUM_HIDDEN_SUM));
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
            spectrum_set_trace(t, spectrum_inputs[t].setup);
        }
        st.applied_points = st.selected_points;
    }
}

void spectrum_ytick_cb(char* label, std::size_t size, double value) {
    if (size == 0) return;
    std::snprintf(label, size < 14 ? size : 14, "%g", value - db_ref());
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
    std::snprintf(tip, size, "Ch.%ld%s, %.2f Hz, %.1f dB", number / 2 + 1, number % 2 ? " sum" : "", x, y - db_ref());
}

void spectrum_hide_cb(int t, bool sum, int state) {
    if (t < 0 || t >= SPECTRUM_TRACES) return;
    const uint8_t bit = sum ? PANEL_HIDE_SUM : PANEL_HIDE;
    if (state)
        spectrum_panels[t].flags |= bit;
    else
        spectrum_panels[t].flags &= ~bit;
}

void clear_sum_cb(int trace) {
    if (static_cast<unsigned>(trace) < SPECTRUM_TRACES) spectrum_panels[trace].flags |= PANEL_CLEAR_SUM;
}

void fft_points_cb(int item) {
    if (!fft_max_len()) return;
    st.points_item = item_in_range(item, spectrum_points_items(fft_max_len()));
    st.selected_points = 1024 << (st.points_item - 1);
}

void x_offset_cb(int item) {
    if (!st.plot) return;
    st.x_offset_item = item_in_range(item, x_offset_items());
    apply_x_range();
    st.redraw_requested = 1;
}

void spectrum_save_config(config_store* c) {
    if (!st.curve_x) return;
    if (c) {
        config_set_int(c, "fft", "points", st.points_item);
        config_set_int(c, "fft", "x_offset", st.x_offset_item);
        for (int t = 0; t < SPECTRUM_TRACES; ++t) {
            char group[32];
            std::snprintf(group, sizeof group, "fft_channel_%d", t + 1);
            config_set_int(c, group, "hidden", (spectrum_inputs[t].flags & SPECTRUM_HIDDEN) ? 1 : 0);
            config_set_int(c, group, "hidden_sum", (spectrum_inputs[t].flags & SPECTRUM_HIDDEN_SUM) ? 1 : 0);
        }
    }
    if (hooks_are_ours()) spectrum_hooks = {};
    release();
}

}  // namespace app
