// The GUI shell: run loop, main window, log, dialogs.
#pragma once

#include <gtkmm.h>

#include <string>

#include "config.h"
#include "rack.h"

namespace app {

// What a callback tells the toolkit: keep going, or close the window it runs in.
enum cb_result { CB_DEFAULT, CB_CLOSE };

// ---- controls of this run; null when this run has not built them ------------------
extern Gtk::Window* main_dialog;
extern Gtk::TextView* log_text;
extern Gtk::Button* start_stop_button;
extern Gtk::Button* autobalance_button;
extern Gtk::ToggleButton* write_toggle;
extern Gtk::Button* file_settings_button;
extern Gtk::Button* change_button;
extern Gtk::Label* info_label;
extern Gtk::ComboBoxText* table_mode_list;

extern Gtk::Dialog* settings_dialog;
extern Gtk::Entry* divisor_text;  // null without the divisor row
extern Gtk::Label* invalid_divisor_label;
extern Gtk::Entry* ip_text;
extern Gtk::Label* invalid_ip_label;
extern Gtk::Button* set_apply_button;

extern Gtk::Dialog* file_settings_dialog;
extern Gtk::SpinButton* duration_spin;
extern Gtk::ComboBoxText* write_start_list;
extern Gtk::Button* file_set_apply_button;

// ---- program life -------------------------------------------------------------------
int osc_main(int argc, char** argv);
int app_init(const char* program_path, int timer_ms, ring_entry** ring, int ring_size, int debug);
Gtk::Window* show_connecting_dialog(int placed);
Glib::RefPtr<Gdk::Pixbuf> create_app_icon();
cb_result timer_cb();
void main_unmap_cb();
cb_result main_close_cb(Gtk::Window* ih);

// ---- dialogs and the table-mode list -------------------------------------------------
void build_settings_dialog();
void build_file_settings_dialog();
cb_result change_cb();
cb_result set_apply_cb();
cb_result file_settings_cb();
cb_result file_set_apply_cb();
cb_result duration_spin_cb(int step);
cb_result dialog_cancel_cb();
cb_result table_mode_cb(const char* text, int item, int state);
// "Invalid divisor" / "Invalid IP" is showing (the labels keep their space when hidden).
bool error_label_shown(const Gtk::Label* label);
void set_info_text(const std::string& text);

// ---- layout --------------------------------------------------------------------------
// The toolkit's "MARGIN=WxH": w pixels left and right, h above and below.
void set_margins(Gtk::Widget* widget, int w, int h);

// ---- data table ------------------------------------------------------------------------
Gtk::Widget* create_data_table(int chars_per_column, int margin, int* bridge_count);
void table_attach_resize(Gtk::Window* dialog);

// ---- window placement in a configuration group ------------------------------------------
void config_dialog_show(config_store* c, Gtk::Window* w, const char* group);
void config_dialog_closed(config_store* c, Gtk::Window* w, const char* group);

// Seams for the GUI tests; both null in the program.
struct gui_test_hooks {
    void (*connecting_shown)(Gtk::Window* dialog, const std::string& text);
    void (*run_started)(int run);  // the window is up, the main loop is about to run
};
extern gui_test_hooks gui_tests;

}  // namespace app
