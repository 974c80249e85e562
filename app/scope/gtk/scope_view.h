// The oscilloscope view: the plot with its control column (one row per trace, the time
// base, the trigger panel), built once per run of the GUI. Its controls edit the
// settings through osc_controls.h; its data path is osc_data.h.
#pragma once

#include <gtkmm.h>

#include "scope/scope.h"
#include "plot/gtk/plot_widget.h"
#include "scope/vdiv.h"

namespace app {

// The whole view, or null when trace_count is above 4 or the capture rings cannot be
// had. Reads the configuration groups "osc_channel_%d", "osc_time", "osc_trigger".
Gtk::Widget* osc_view_create(int side_layout, int px_per_div, int trace_count, double max_rate, int tick_ms,
                             const vdiv_step* vdiv_table, const char* vdiv_unit, const char* offset_unit,
                             double unit_step, double half_window);
// The trigger panel (lamp, source list, level text, edge toggle) from "osc_trigger";
// the images are the rising then the falling edge.
Gtk::Box* trig_panel_create(const Glib::RefPtr<Gdk::Pixbuf> images[2]);
// Writes the view's groups into app_config and gives back the capture rings. The
// controls must still exist.
void osc_save_config();

// Registers the oscilloscope in the shell's hooks (parts, gui_parts).
void osc_register();

// The controls of the view now built; every member is null when there is none.
struct osc_view_widgets {
    plot_widget* plot;
    Gtk::CheckButton* hide[OSC_MAX_TRACES];
    Gtk::EventBox* hide_frame[OSC_MAX_TRACES];
    Gtk::Box* label_cell[OSC_MAX_TRACES];
    Gtk::ComboBoxText* vdiv[OSC_MAX_TRACES];
    Gtk::SpinButton* offset[OSC_MAX_TRACES];
    Gtk::Button* find_zero[OSC_MAX_TRACES];
    Gtk::ComboBoxText* timediv;
    Gtk::SpinButton* position;
    Gtk::ComboBoxText* source;
    Gtk::SpinButton* level;
    Gtk::ToggleButton* edge;
    Gtk::EventBox* lamp;
};
extern osc_view_widgets osc_view;

}  // namespace app
