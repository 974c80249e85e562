#include "plot/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app {

namespace {

// Points that have both coordinates: the arrays are public and could be resized apart.
std::size_t point_count(const plot_dataset& ds) { return std::min(ds.x.size(), ds.y.size()); }

bool sample_index_ok(const plot_model& plot, int dataset, int sample) {
    return dataset >= 0 && static_cast<std::size_t>(dataset) < plot.datasets.size() && sample >= 0 &&
           static_cast<std::size_t>(sample) < point_count(plot.datasets[dataset]);
}

plot_axis_map make_map(const plot_axis& axis, int pixels) {
    plot_axis_map map;
    map.log = axis.scale == plot_scale::log10;
    double lo = axis.min, hi = axis.max;
    if (map.log) {
        if (!(lo > 0.0) || !(hi > 0.0)) return map;
        lo = std::log10(lo);
        hi = std::log10(hi);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || pixels < 2) return map;
    map.valid = true;
    map.lo = lo;
    map.hi = hi;
    map.scale = (pixels - 1) / (hi - lo);
    return map;
}

// Values within this of a range end count as inside (ticks at the very ends).
double range_slack(double lo, double hi) { return (hi - lo) * 1e-9; }

}  // namespace

int plot_add_dataset(plot_model& plot, const std::string& name, int count, double x, double y) {
    plot_dataset ds;
    ds.name = name;
    if (count < 0) count = 0;
    ds.x.assign(static_cast<std::size_t>(count), x);
    ds.y.assign(static_cast<std::size_t>(count), y);
    plot.datasets.push_back(std::move(ds));
    return static_cast<int>(plot.datasets.size()) - 1;
}

void plot_clear(plot_model& plot) { plot.datasets.clear(); }

bool plot_get_sample(const plot_model& plot, int dataset, int sample, double* x, double* y) {
    if (!sample_index_ok(plot, dataset, sample)) return false;
    const plot_dataset& ds = plot.datasets[dataset];
    if (x) *x = ds.x[sample];
    if (y) *y = ds.y[sample];
    return true;
}

bool plot_set_sample(plot_model& plot, int dataset, int sample, double x, double y) {
    if (!sample_index_ok(plot, dataset, sample)) return false;
    plot_dataset& ds = plot.datasets[dataset];
    ds.x[sample] = x;
    ds.y[sample] = y;
    return true;
}

void plot_redraw(plot_model& plot) {
    plot.redraw_pending = true;
    if (plot.redraw_hook) plot.redraw_hook(plot.redraw_data);
}

plot_axis_map plot_map_x(const plot_axis& axis, const plot_area& area) {
    plot_axis_map map = make_map(axis, area.width);
    map.origin = area.left + 0.5;
    return map;
}

plot_axis_map plot_map_y(const plot_axis& axis, const plot_area& area) {
    // Rows grow downwards: the minimum sits on the bottom row.
    plot_axis_map map = make_map(axis, area.height);
    map.origin = area.top + area.height - 0.5;
    map.scale = -map.scale;
    return map;
}

int plot_major_ticks(const plot_axis& axis, double* ticks, int max) {
    plot_axis_map map = make_map(axis, 2);
    if (!map.valid) return 0;
    double slack = range_slack(map.lo, map.hi);
    double span = map.log ? 1.0 : axis.major_span;  // a log10 axis steps by decades
    if (!(span > 0.0) || !std::isfinite(span) || (map.hi - map.lo) / span > max) return 0;
    double first = std::ceil((map.lo - slack) / span), last = std::floor((map.hi + slack) / span);
    int n = 0;
    // + 0.0 turns the -0 of ceil(-0.3) into 0, which prints as "0".
    for (double k = first; k <= last && n < max; k += 1.0) ticks[n++] = map.log ? std::pow(10.0, k) : k * span + 0.0;
    return n;
}

int plot_minor_ticks(const plot_axis& axis, double* ticks, int max) {
    plot_axis_map map = make_map(axis, 2);
    if (!map.valid) return 0;
    double slack = range_slack(map.lo, map.hi);
    int n = 0;
    if (map.log) {
        if ((map.hi - map.lo) * 8.0 > max) return 0;
        double lo = std::pow(10.0, map.lo - slack), hi = std::pow(10.0, map.hi + slack);
        for (double e = std::floor(map.lo); e <= map.hi && n < max; e += 1.0) {
            double decade = std::pow(10.0, e);
            for (int m = 2; m <= 9 && n < max; ++m) {
                double v = m * decade;
                if (v >= lo && v <= hi) ticks[n++] = v;
            }
        }
        return n;
    }
    int div = axis.minor_divisions;
    if (div < 2 || !(axis.major_span > 0.0) || !std::isfinite(axis.major_span)) return 0;
    double step = axis.major_span / div;
    if ((map.hi - map.lo) / step > max) return 0;
    double first = std::ceil((map.lo - slack) / step), last = std::floor((map.hi + slack) / step);
    for (double k = first; k <= last && n < max; k += 1.0) {
        if (std::fmod(k, static_cast<double>(div)) == 0.0) continue;  // a major tick's place
        ticks[n++] = k * step + 0.0;
    }
    return n;
}

int plot_pick_labels(const double* left, const int* width, int count, int gap, bool* drawn) {
    if (count <= 0) return 0;
    std::fill(drawn, drawn + count, false);
    // a comes before b with at least gap pixels between them.
    auto apart = [&](int a, int b) { return left[a] + width[a] + gap <= left[b]; };
    const int last = count - 1;
    drawn[0] = true;
    if (last > 0) drawn[last] = apart(0, last);
    int prev = 0;
    for (int i = 1; i < last; ++i)
        if (apart(prev, i) && (!drawn[last] || apart(i, last))) {
            drawn[i] = true;
            prev = i;
        }
    return int(std::count(drawn, drawn + count, true));
}

bool plot_tip_text(const plot_model& plot, const plot_area& area, double px, double py, char* tip,
                   std::size_t size) {
    if (size == 0) return false;
    plot_axis_map mx = plot_map_x(plot.x, area), my = plot_map_y(plot.y, area);
    double best = plot_tip_radius * plot_tip_radius;
    const plot_dataset* best_ds = nullptr;
    std::size_t best_i = 0;
    bool found = false;
    for (const plot_dataset& ds : plot.datasets) {
        for (std::size_t i = 0, n = point_count(ds); i < n; ++i) {
            double qx, qy;
            if (!plot_to_pixel(mx, ds.x[i], true, &qx) || !plot_to_pixel(my, ds.y[i], false, &qy)) continue;
            // Only what is drawn: inside the data area.
            if (qx < area.left || qx > area.left + area.width || qy < area.top || qy > area.top + area.height)
                continue;
            double d = (qx - px) * (qx - px) + (qy - py) * (qy - py);
            if (d < best || (!found && d == best)) {
                best = d;
                best_ds = &ds;
                best_i = i;
                found = true;
            }
        }
    }
    if (!found) return false;
    // A hook reads the values back and formats them itself: it gets them exactly, not cut
    // to six digits (21972.65625 would read as 21972.7).
    std::snprintf(tip, size, plot.tips_cb ? "%s (%.17g, %.17g)" : "%s (%g, %g)", best_ds->name.c_str(),
                  best_ds->x[best_i], best_ds->y[best_i]);
    if (plot.tips_cb) {
        plot.tips_cb(tip, size);
        tip[size - 1] = '\0';  // a hook that fills the buffer still leaves a string
    }
    return true;
}

}  // namespace app
