// The data table's widget and the channel settings dialog: their registration in the
// shell's hooks, and what their tests reach.
#pragma once

#include <gtkmm.h>

namespace app {

// Fills gui_parts.create_data_table, gui_parts.table_attach_resize and
// parts.table_repaint.
void register_data_table();
// Fills parts.channel_dialog_open and parts.channel_to_trace.
void register_channel_dialog();

// The box around the table (null when this run has none).
Gtk::Widget* create_data_table(int chars_per_column, int margin, int* bridge_count);
void table_attach_resize(Gtk::Window* dialog);
// Formats every cell the table shows, consuming their accumulators.
void table_repaint();
// Draws the cells again with the channels' current flags (trace colour, underline);
// no text changes.
void table_restyle();
// The table's tree view, or null.
Gtk::TreeView* table_view();

// Opens the dialog for a module channel, modal at the mouse pointer, and returns when
// it has closed. Nothing for an empty slot or an inactive channel.
void channel_dialog_open(int slot, int channel);
// The dialog while it is open, else null.
Gtk::Dialog* channel_dialog();
// Its control for PARAM number n (null for none).
Gtk::Widget* channel_dialog_control(int param);
// On the open dialog's parameter n: the control's value (toggles 0 or 1, list items from
// 1, numbers) and whether control and label can be used.
void param_set_state(int param, int value, bool active);
// The number field's value and upper limit.
void param_set_spin(int param, int value, int max);

}  // namespace app
