// The spectrum view's widgets: the plot and the side panel with a row per trace
// ("Hide", "Hide sum", the RMS text, "Clear sum") and the " FFT points" and
// " X offset, Hz" lists. The work behind them is spectrum/spectrum.h.
#pragma once

#include <gtkmm.h>

#include "shell/view_options.h"

namespace app {

// The view's box (the plot with the side panel at its right), or null when the view
// cannot be built (max_len not a power of two of at least 64, or no memory); then
// nothing is built and the oscilloscope runs on without it.
Gtk::Widget* spectrum_view_create(const spectrum_view_options& options);

}  // namespace app
