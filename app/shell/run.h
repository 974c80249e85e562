// What one run of the GUI owns: its main loop and timer, its configuration, and its
// main window. Shared by the start-up and the run loop.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "core/config.h"
#include "shell/main_window.h"

namespace app {

struct gui_run {
    Glib::RefPtr<Glib::MainLoop> loop;
    sigc::connection main_timer;
    config_store* config = nullptr;  // this run's configuration
    std::unique_ptr<main_window> window;
};
// The run under way; null between runs.
gui_run* current_run();

}  // namespace app
