// The GUI shell: run loop, start-up, main window, log.
#pragma once

#include <gtkmm.h>

#include <string>

#include "core/config.h"
#include "rack.h"
#include "shell/main_window.h"
#include "widgets/dialog_util.h"

namespace app {

// ---- program life -------------------------------------------------------------------
int osc_main(int argc, char** argv);
// One run's start-up: configuration, connection, the parts' widgets, the main window,
// the timer and the dialogs. 0 on success.
int app_init(const char* program_path, int timer_ms, int ring_size);
Gtk::Window* show_connecting_dialog(const config_store* c, bool placed);
Glib::RefPtr<Gdk::Pixbuf> create_app_icon();
cb_result timer_cb();
void main_unmap_cb();
cb_result main_close_cb(Gtk::Window* window);

// ---- main window pieces (each in its own file) ------------------------------------------
// The toolbar: Start/Stop (built in every run, placed only when a module was found),
// autobalance, write toggle, "File settings", and the table-mode list.
Gtk::Box* build_toolbar(main_window& w, bool found);
void build_table_mode_controls(main_window& w, Gtk::Box* bar, bool found);
// The status row: caption, info_label, Change.
Gtk::Widget* build_status_row(main_window& w, bool found);
// The rate and address the status row shows.
void set_info_text(const std::string& text);
// The log in its frame; messages reach it from log_printf once it exists.
Gtk::Widget* build_log_frame(main_window& w);
// Assembles and shows the main window around the pieces (absent ones are null).
void build_main_window(main_window& w, Gtk::Widget* table, Gtk::Widget* spectrum, Gtk::Widget* osc,
                       Gtk::Widget* toolbar, Gtk::Widget* status, Gtk::Widget* log_frame, const config_store* c,
                       bool loaded);

// ---- window placement in a configuration group ------------------------------------------
// Restores position, size and maximised state, kept on the monitor's work area.
void config_dialog_show(const config_store* c, Gtk::Window* w, const char* group);
void config_dialog_closed(config_store* c, Gtk::Window* w, const char* group);

}  // namespace app
