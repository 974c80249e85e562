// Drawing a plot model onto any cairo surface (the widget's window, an image in tests
// and benchmarks). The picture is made in an image of its own, lines and fills written
// as pixels and the texts set by pango, then put onto the surface in one operation. No
// toolkit beyond cairo and pango.
#pragma once

#include <cairo.h>

#include "plot/plot.h"

namespace app {

// Draws the whole plot into the rectangle (0, 0) .. (width, height) of cr.
void plot_draw(cairo_t* cr, const plot_model& plot, int width, int height);

// The data area that plot_draw uses for a width x height drawing: padding and margins
// taken off, automatic margins sized to the tick numbers and axis labels they hold.
plot_area plot_layout(const plot_model& plot, int width, int height);

// Average character width and line height of the plot's font, in pixels.
void plot_char_size(const plot_model& plot, int* width, int* height);

}  // namespace app
