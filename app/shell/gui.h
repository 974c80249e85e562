// The GUI shell: run loop, start-up, main window, log.
#pragma once

#include <gtkmm.h>

#include <string>

#include "core/config.h"
#include "rack.h"
#include "scope/vdiv.h"

namespace app {

// What a callback tells the toolkit: keep going, or close the window it runs in.
enum cb_result { CB_DEFAULT, CB_CLOSE };

// ---- controls of this run; null whenever this run has not built them ----------------
// Each is set by the file that builds it and goes back to null when the widget is
// destroyed with its window.
extern Gtk::Window* main_dialog;
extern Gtk::TextView* log_text;
extern Gtk::Button* start_stop_button;
extern Gtk::Button* autobalance_button;
extern Gtk::ToggleButton* write_toggle;
extern Gtk::Button* file_settings_button;
extern Gtk::Button* change_button;
extern Gtk::Label* info_label;
extern Gtk::ComboBoxText* table_mode_list;

// The parts that build widgets, registered before the first run; an empty hook is
// skipped (the window is built without that part).
struct gui_part_hooks {
    // The data table's box; fills *bridge_count like module_census. Null: start-up fails.
    Gtk::Widget* (*create_data_table)(int chars_per_column, int margin, int* bridge_count);
    // The data table follows the main window's size.
    void (*table_attach_resize)(Gtk::Window* dialog);
    // The oscilloscope view's box; null: start-up fails.
    Gtk::Widget* (*osc_view_create)(int side_layout, int px_per_div, int trace_count, double max_rate, int tick_ms,
                                    const vdiv_step* vdiv_table, const char* vdiv_unit, const char* offset_unit,
                                    double unit_step, double half_window);
    // The spectrum view's box, or null (the window is built without it).
    Gtk::Widget* (*spectrum_view_create)(int px_per_10db, double max_rate, int max_len, double db_ref, int sync);
};
extern gui_part_hooks gui_parts;

// ---- program life -------------------------------------------------------------------
int osc_main(int argc, char** argv);
int app_init(const char* program_path, int timer_ms, ring_entry** ring, int ring_size, int debug);
Gtk::Window* show_connecting_dialog(int placed);
Glib::RefPtr<Gdk::Pixbuf> create_app_icon();
cb_result timer_cb();
void main_unmap_cb();
cb_result main_close_cb(Gtk::Window* ih);

// ---- main window pieces (each in its own file) ------------------------------------------
// The toolbar: Start/Stop (built in every run, placed only when a module was found),
// autobalance, write toggle, "File settings", and the table-mode list.
Gtk::Box* build_toolbar(bool found);
void build_table_mode_controls(Gtk::Box* bar, bool found);
// The status row: caption, info_label, Change.
Gtk::Widget* build_status_row(bool found);
void set_info_text(const std::string& text);
// The log in its frame; messages reach it from log_printf once it exists.
Gtk::Widget* build_log_frame();
// Assembles and shows the main window around the pieces (absent ones are null); it
// lives until the run ends (destroy_main_window).
Gtk::Window* build_main_window(Gtk::Widget* table, Gtk::Widget* spectrum, Gtk::Widget* osc, Gtk::Widget* toolbar,
                               Gtk::Widget* status, Gtk::Widget* log_frame, bool loaded);

// ---- window placement in a configuration group ------------------------------------------
// Restores position, size and maximised state, kept on the monitor's work area.
void config_dialog_show(config_store* c, Gtk::Window* w, const char* group);
void config_dialog_closed(config_store* c, Gtk::Window* w, const char* group);

// Seams for the GUI tests; both null in the program.
struct gui_test_hooks {
    void (*connecting_shown)(Gtk::Window* dialog, const std::string& text);
    void (*run_started)(int run);  // the window is up, the main loop is about to run
};
extern gui_test_hooks gui_tests;

}  // namespace app
