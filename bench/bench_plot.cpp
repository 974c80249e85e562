// Cost of one full redraw of each view's plot at about 1000 x 500 pixels, beside the
// cost of only filling the same surface. The oscilloscope draws 4 traces of 2000 points
// and the dotted trigger-level line; the spectrum 4 noisy spectra and 4 filled sums of
// 1335 points over a log10 frequency axis with minor grid, numbers and labels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "views/plot_draw.h"

using namespace app;

namespace {

constexpr int width = 1001, height = 501;
constexpr uint32_t colors[] = {0xE04040, 0xC0C000, 0x00C000, 0x00C0C0};

plot_model scope_plot() {
    plot_model p;
    p.bg_color = 0x000000;
    p.fg_color = 0x505000;
    p.grid_color = 0x3C3C00;
    p.grid = true;
    for (plot_axis* a : {&p.x, &p.y}) {
        a->position = plot_axis_position::origin;
        a->tick_numbers = false;
        a->major_span = 1.0;
        a->minor_divisions = 5;
    }
    p.x.min = -10.0;
    p.x.max = 10.0;
    p.y.min = -5.0;
    p.y.max = 5.0;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (int t = 0; t < 4; ++t) {
        int d = plot_add_dataset(p, "Channel " + std::to_string(t + 1), 2000, 2e9, 0.0);
        p.datasets[d].color = colors[t];
        // A capture spans twice the visible width, as the oscilloscope draws it.
        for (int k = 0; k < 2000; ++k) {
            double x = -20.0 + 40.0 * k / 2000;
            plot_set_sample(p, d, k, x, 3.0 * std::sin(x * (t + 1) * 1.3) + noise(rng));
        }
    }
    int m = plot_add_dataset(p, "", 2, -40.0, 1.5);
    plot_set_sample(p, m, 1, 40.0, 1.5);
    p.datasets[m].line_style = plot_line_style::dotted;
    return p;
}

plot_model spectrum_plot() {
    plot_model p;
    p.bg_color = 0x000000;
    p.fg_color = 0xC0C000;
    p.grid_color = 0x3C3C00;
    p.grid_minor_color = 0x323200;
    p.grid = p.grid_minor = true;
    p.x.scale = plot_scale::log10;
    p.x.min = 0.1;
    p.x.max = 50000.0;
    p.x.tick_format = "%.4g";
    p.x.label = "Frequency, Hz";
    p.y.position = plot_axis_position::start;
    p.y.min = 0.0;
    p.y.max = 140.0;
    p.y.major_span = 20.0;
    p.y.minor_divisions = 2;
    p.y.label = "Signal, dB";
    p.y.tick_cb = [](char* label, std::size_t size, double v) { std::snprintf(label, size, "%g", v - 140.0); };
    int cw, ch;
    plot_char_size(p, &cw, &ch);
    p.margin.left = ch + 8 * cw;
    p.margin.right = 24;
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
            double f = 0.1 * std::pow(10.0, 5.7 * k / 1335.0);
            ds.x[k] = f;
            ds.y[k] = 50.0 + 10.0 * d + (d % 2 ? 0.0 : noise(rng));
        }
    }
    return p;
}

void run(benchmark::State& state, const plot_model* plot) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(s);
        if (plot)
            plot_draw(cr, *plot, width, height);
        else {
            cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
            cairo_paint(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(s);
        benchmark::ClobberMemory();
    }
    cairo_surface_destroy(s);
}

void BM_fill_surface(benchmark::State& state) { run(state, nullptr); }

void BM_scope_redraw(benchmark::State& state) {
    static const plot_model plot = scope_plot();
    run(state, &plot);
}

void BM_spectrum_redraw(benchmark::State& state) {
    static const plot_model plot = spectrum_plot();
    run(state, &plot);
}

}  // namespace

BENCHMARK(BM_fill_surface)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scope_redraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spectrum_redraw)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
