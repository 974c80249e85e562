// The channel settings dialog's widgets: the lines of channel_dialog_lines built by hand
// in a grid, modal at the mouse pointer.
#pragma once

#include <gtkmm.h>

namespace app {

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
