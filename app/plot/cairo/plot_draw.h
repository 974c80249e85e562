// Drawing a plot model onto any cairo surface (the widget's window, an image in tests
// and benchmarks). The picture is made in an image of its own, lines and fills written
// as pixels and the texts set by pango, then put onto the surface in one operation. No
// toolkit beyond cairo and pango.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "plot/plot.h"

namespace app {

// Draws the whole plot into the rectangle (0, 0) .. (width, height) of cr.
void plot_draw(cairo_t* cr, const plot_model& plot, int width, int height);

// What one plot's widget keeps from one redraw to the next: the picture without its
// datasets (background, grid, axes, numbers and labels), made again only when the size
// or anything but the datasets changed. A plot redrawn on every tick then only puts
// its datasets over a copy of the data area. Used in one thread.
struct plot_cache {
    struct surface_release {
        void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    std::unique_ptr<cairo_surface_t, surface_release> backdrop;
    std::unique_ptr<cairo_surface_t, surface_release> canvas;  // the data area, drawn over
    plot_model look;                  // the model the backdrop shows, without datasets
    std::vector<std::string> labels;  // its tick numbers, as the tick hooks wrote them
    int width = 0, height = 0;
    plot_area area;
    // No text reaches into the data area: the backdrop holds the texts, and a redraw
    // leaves everything outside the area as it is. Else every redraw draws afresh.
    bool texts_apart = false;
};

// plot_draw with the cache: the same pixels, drawn only within cr's clip. Where the
// clip leaves out some of what a new backdrop changed, the caller is to draw the whole
// plot again (returns false).
bool plot_draw(cairo_t* cr, const plot_model& plot, int width, int height, plot_cache& cache);

// Whether a redraw of plot at this size changes only the cached data area: the cache's
// backdrop is made and shows this model's size, axes, colours and texts (tick numbers
// from hooks aside, which only a drawing sees).
bool plot_cache_holds(const plot_cache& cache, const plot_model& plot, int width, int height);

// The data area that plot_draw uses for a width x height drawing: padding and margins
// taken off, automatic margins sized to the tick numbers and axis labels they hold.
plot_area plot_layout(const plot_model& plot, int width, int height);

// Average character width and line height of the plot's font, in pixels.
void plot_char_size(const plot_model& plot, int* width, int* height);

}  // namespace app
