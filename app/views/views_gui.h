// Building and closing the oscilloscope and spectrum views.
#pragma once

#include <gtkmm.h>

#include "views/views.h"

namespace app {

// Each returns the view's box (managed by its parent once packed), or null.
Gtk::Widget* osc_view_create(int side_layout, int px_per_div, int trace_count, double max_rate, int tick_ms,
                             const vdiv_step* vdiv_table, const char* vdiv_unit, const char* offset_unit,
                             double unit_step, double half_window);
Gtk::Widget* spectrum_view_create(int px_per_10db, double max_rate, int max_len, double db_ref, int sync);

// Write the views' configuration groups and release their buffers.
void osc_save_config();
void spectrum_save_config();

}  // namespace app
