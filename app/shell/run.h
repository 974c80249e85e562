// What one run of the GUI owns besides its windows; shared by the start-up and the
// run loop.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "core/config.h"

namespace app {

struct gui_run {
    Glib::RefPtr<Glib::MainLoop> loop;
    sigc::connection main_timer;
    std::unique_ptr<Gtk::Button> start_stop;  // built in every run, placed only with a module
};
// The run under way; null between runs.
extern gui_run* current_run;
// Between a connected run and the restart that follows it: the settings that run
// stored, which the next run starts from instead of reading the file again.
extern config_store* restart_config;

// Destroys the main window of this run (and every control in it).
void destroy_main_window();

}  // namespace app
