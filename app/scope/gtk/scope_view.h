// The oscilloscope view: the plot with its control column (one row per trace, the time
// base, the trigger panel), built once per run of the GUI. Its controls edit the
// settings through scope/scope.h; they read and write texts through scope/controls.h.
#pragma once

#include <gtkmm.h>

#include "plot/gtk/plot_widget.h"
#include "scope/scope.h"
#include "shell/view_options.h"

namespace app {

// The whole view, or null when the trace count is above 4 or the capture rings cannot
// be had. Reads the configuration groups "osc_channel_%d", "osc_time", "osc_trigger".
Gtk::Widget* osc_view_create(const scope_view_options& options);
// Writes the view's groups into c (when not null) and gives back the capture rings.
// The controls must still exist.
void osc_save_config(config_store* c);

// The view's controls and what they need while it exists; one per run.
struct osc_view_widgets {
    plot_widget* plot = nullptr;
    Gtk::CheckButton* hide[OSC_MAX_TRACES] = {};
    Gtk::EventBox* hide_frame[OSC_MAX_TRACES] = {};
    Gtk::Box* label_cell[OSC_MAX_TRACES] = {};
    Gtk::ComboBoxText* vdiv[OSC_MAX_TRACES] = {};
    Gtk::SpinButton* offset[OSC_MAX_TRACES] = {};
    Gtk::Button* find_zero[OSC_MAX_TRACES] = {};
    Gtk::ComboBoxText* timediv = nullptr;
    Gtk::SpinButton* position = nullptr;
    Gtk::ComboBoxText* source = nullptr;
    Gtk::SpinButton* level = nullptr;
    Gtk::ToggleButton* edge = nullptr;
    Gtk::EventBox* lamp = nullptr;

    Glib::RefPtr<Gdk::Pixbuf> edge_images[2];  // rising, falling
    Gtk::Image* edge_image = nullptr;
    Glib::RefPtr<Gtk::CssProvider> hide_css[OSC_MAX_TRACES];
    Glib::RefPtr<Gtk::CssProvider> lamp_css;
    // Set while the view writes a control itself, so that its handler does not take the
    // shown value for the user's.
    bool writing = false;
    int font_size = 10;
    int size_fudge = 0;
    int text_size = 64;  // quarters of a character: offset and level texts
    int pos_size = 38;   // the position text
};
// The view now built; null when there is none.
const osc_view_widgets* osc_view();

}  // namespace app
