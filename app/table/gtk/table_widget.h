// The data table's widget: a tree view whose cells table_repaint fills with the texts
// of table/data_table.h, for exactly the cells in view.
#pragma once

#include <gtkmm.h>

#include "table/data_table.h"

namespace app {

// The box around the table (null when this run has none).
Gtk::Widget* create_data_table(const table_build_options& options);
// The table follows the window's size.
void table_attach_resize(Gtk::Window* window);
// Formats every cell the table shows, consuming their accumulators.
void table_repaint();
// Draws the cells again with the channels' current traces and save marks; no text
// changes.
void table_restyle();
// The table's tree view, or null.
Gtk::TreeView* table_view();

}  // namespace app
