// The main window of one run: the data table on top, the toolbar, status row and log
// beside the spectrum view, a separator, and the oscilloscope view at the bottom. The
// window object owns its controls and the run's two settings dialogs; it lives from
// build_main_window to the end of the run.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "recording/gtk/file_settings_dialog.h"
#include "shell/settings_dialog.h"

namespace app {

class main_window : public Gtk::Window {
public:
    main_window() = default;
    ~main_window() override;
    main_window(const main_window&) = delete;
    main_window& operator=(const main_window&) = delete;

    // Each is null when this run has not built it.
    Gtk::TextView* log_text = nullptr;
    // Built in every run, placed only when a module was found.
    std::unique_ptr<Gtk::Button> start_stop_button;
    Gtk::Button* autobalance_button = nullptr;
    Gtk::ToggleButton* write_toggle = nullptr;
    bool setting_write_toggle = false;  // a programmatic change, not a user's toggle
    Gtk::Button* file_settings_button = nullptr;
    Gtk::Button* change_button = nullptr;
    Gtk::Label* info_label = nullptr;
    Gtk::ComboBoxText* table_mode_list = nullptr;

    std::unique_ptr<settings_dialog_widgets> settings;
    std::unique_ptr<file_settings_widgets> file_settings;

    Glib::RefPtr<Gdk::Pixbuf> icon;
};

// The window of the run under way; null before it is built and after the run.
main_window* run_window();

}  // namespace app
