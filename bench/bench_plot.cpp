// Cost of one full redraw of each view's plot at about 1000 x 500 pixels, beside the
// cost of only filling the same surface; and of a redraw as the widget makes it on a
// tick, with the backdrop kept and only the data area drawn (the "_data_area" runs). The oscilloscope draws 4 traces of 2000 points
// and the dotted trigger-level line; the spectrum 4 noisy spectra and 4 filled sums of
// 1335 points over a log10 frequency axis with minor grid, numbers and labels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "plot_models.h"
#include "plot/cairo/plot_draw.h"

using namespace app;

namespace {

constexpr int width = 1001, height = 501;
constexpr const uint32_t* colors = plot_models::trace_colors;

// Traces over twice the visible width, as the oscilloscope draws its captures.
plot_model scope_with_traces() {
    plot_model p = plot_models::scope_plot();
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 2000; ++k) {
            double x = -20.0 + 40.0 * k / 2000;
            plot_set_sample(p, t, k, x, 3.0 * std::sin(x * (t + 1) * 1.3) + noise(rng));
        }
    plot_set_sample(p, 4, 0, -40.0, 1.5);  // the level line on screen
    plot_set_sample(p, 4, 1, 40.0, 1.5);
    return p;
}

// Noisy spectra and smooth filled sums over the whole frequency range.
plot_model spectrum_with_curves() {
    plot_model p = plot_models::spectrum_plot();
    p.y.tick_cb = [](char* label, std::size_t size, double v) { std::snprintf(label, size, "%g", v - 140.0); };
    int cw, ch;
    plot_char_size(p, &cw, &ch);
    p.margin.left = ch + 8 * cw;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> noise(-10.0, 10.0);
    for (int d = 0; d < 8; ++d) {
        plot_add_dataset(p, std::to_string(d), 1335, 0.0, 0.0);
        plot_dataset& ds = p.datasets[d];
        ds.color = colors[d / 2];
        if (d % 2) {
            ds.mode = plot_mode::area;
            ds.area_alpha = 64;
        }
        for (int k = 0; k < 1335; ++k) {
            ds.x[k] = 0.1 * std::pow(10.0, 5.7 * k / 1335.0);
            ds.y[k] = 50.0 + 10.0 * d + (d % 2 ? 0.0 : noise(rng));
        }
    }
    return p;
}

void paint_black(cairo_surface_t* s) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
}

// Seconds for one fill of the surface, the anchor the redraws are compared with.
double fill_seconds(cairo_surface_t* s) {
    constexpr int n = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        paint_black(s);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

void run(benchmark::State& state, const plot_model* plot, bool cached = false) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    plot_cache cache;
    if (plot && cached) {  // the first drawing makes the backdrop
        cairo_t* cr = cairo_create(s);
        plot_draw(cr, *plot, width, height, cache);
        cairo_destroy(cr);
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (plot) {
            cairo_t* cr = cairo_create(s);
            if (cached) {
                cairo_rectangle(cr, cache.area.left, cache.area.top, cache.area.width, cache.area.height);
                cairo_clip(cr);
                plot_draw(cr, *plot, width, height, cache);
            } else {
                plot_draw(cr, *plot, width, height);
            }
            cairo_destroy(cr);
            cairo_surface_flush(s);
        } else {
            paint_black(s);
        }
        benchmark::ClobberMemory();
    }
    if (plot && state.iterations() > 0) {
        // Time per redraw over the anchor, and as a share of the 75 ms timer tick.
        double redraw =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
        state.counters["x_fill"] = redraw / fill_seconds(s);
        state.counters["tick_pct"] = redraw / 0.075 * 100.0;
    }
    cairo_surface_destroy(s);
}

void BM_fill_surface(benchmark::State& state) { run(state, nullptr); }

void BM_scope_redraw(benchmark::State& state) {
    static const plot_model plot = scope_with_traces();
    run(state, &plot);
}

void BM_spectrum_redraw(benchmark::State& state) {
    static const plot_model plot = spectrum_with_curves();
    run(state, &plot);
}

void BM_scope_redraw_data_area(benchmark::State& state) {
    static const plot_model plot = scope_with_traces();
    run(state, &plot, true);
}

void BM_spectrum_redraw_data_area(benchmark::State& state) {
    static const plot_model plot = spectrum_with_curves();
    run(state, &plot, true);
}

}  // namespace

BENCHMARK(BM_fill_surface)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scope_redraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spectrum_redraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scope_redraw_data_area)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spectrum_redraw_data_area)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
