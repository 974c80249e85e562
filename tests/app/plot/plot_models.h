// The two plots as the views set them up, for tests and benchmarks: the oscilloscope's
// (-10..10 by -5..5 divisions, axes through the origin, a grid square per division, 4
// traces of 2000 parked points and the dotted level line below the screen) and the
// spectrum's (log10 frequency axis, dB axis at the left with numbers and labels; no
// datasets).
#pragma once

#include <string>

#include "plot/plot.h"

namespace app::plot_models {

constexpr uint32_t trace_colors[] = {0xE04040, 0xC0C000, 0x00C000, 0x00C0C0};
constexpr uint32_t black = 0x000000, scope_fg = 0x505000, scope_grid = 0x3C3C00;

inline plot_model scope_plot() {
    plot_model p;
    p.bg_color = black;
    p.fg_color = scope_fg;
    p.grid_color = scope_grid;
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
    for (int i = 0; i < 4; ++i) {
        int d = plot_add_dataset(p, "Channel " + std::to_string(i + 1), 2000, 2e9, 0.0);
        p.datasets[d].color = trace_colors[i];
    }
    int m = plot_add_dataset(p, "", 2, -40.0, -10.0);
    plot_set_sample(p, m, 1, 40.0, -10.0);
    p.datasets[m].line_style = plot_line_style::dotted;
    return p;
}

inline plot_model spectrum_plot() {
    plot_model p;
    p.bg_color = black;
    p.fg_color = 0xC0C000;
    p.grid_color = scope_grid;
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
    p.margin.right = 24;
    return p;
}

}  // namespace app::plot_models
