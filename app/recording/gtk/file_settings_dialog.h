// The file-settings dialog ("File settings"): write duration and write-start mode of
// recordings. Built once per run with the main window, torn down with it.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "widgets/dialog_util.h"

namespace app {

struct file_settings_widgets {
    std::unique_ptr<Gtk::Dialog> dialog;
    Gtk::SpinButton* duration_spin = nullptr;
    Gtk::ComboBoxText* write_start_list = nullptr;
    Gtk::Button* file_set_apply_button = nullptr;
    // The spin button's value goes back to rest after a step; not a step of its own.
    bool spin_reset = false;
};

// The external-sync start modes are offered only where the rack has the input.
std::unique_ptr<file_settings_widgets> build_file_settings_dialog(Gtk::Window* parent, bool ext_sync);
// Opens the dialog with the values in force, modal at the mouse pointer.
cb_result file_settings_cb(file_settings_widgets& d);
cb_result file_set_apply_cb(file_settings_widgets& d);
cb_result duration_spin_cb(file_settings_widgets& d, int step);

}  // namespace app
