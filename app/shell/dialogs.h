// The settings dialog ("Change"), the file-settings dialog ("File settings") and the
// table-mode list's action. Each dialog is built once per run by app_init and torn
// down with the run; its control handles are null outside that time.
#pragma once

#include <gtkmm.h>

#include "shell/gui.h"

namespace app {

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

void build_settings_dialog();
void destroy_settings_dialog();
// The external-sync start modes are offered only where the rack has the input.
void build_file_settings_dialog(bool ext_sync);
void destroy_file_settings_dialog();

cb_result change_cb();
cb_result set_apply_cb();
cb_result file_settings_cb();
cb_result file_set_apply_cb();
cb_result duration_spin_cb(int step);
cb_result table_mode_cb(const char* text, int item, int state);

}  // namespace app
