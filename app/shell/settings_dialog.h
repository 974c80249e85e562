// The settings dialog ("Change"): sampling-clock divisor and server address. Built once
// per run with its window, torn down with it.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "widgets/dialog_util.h"

namespace app {

struct settings_dialog_widgets {
    std::unique_ptr<Gtk::Dialog> dialog;
    Gtk::Entry* divisor_text = nullptr;  // null without the divisor row
    Gtk::Label* invalid_divisor_label = nullptr;
    Gtk::Entry* ip_text = nullptr;
    Gtk::Label* invalid_ip_label = nullptr;
    Gtk::Button* set_apply_button = nullptr;
};

std::unique_ptr<settings_dialog_widgets> build_settings_dialog(Gtk::Window* parent);
// Opens the dialog with the values in force, modal at the mouse pointer.
cb_result change_cb(settings_dialog_widgets& d);
cb_result set_apply_cb(settings_dialog_widgets& d);

}  // namespace app
