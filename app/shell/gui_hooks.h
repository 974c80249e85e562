// The GTK shell's hook tables: the parts that build widgets, registered by main before
// the first run (an empty hook is skipped and the window is built without that part),
// and the seams of the GUI tests (null in the program). The toolkit-free tables are in
// core/hooks.h.
#pragma once

#include <gtkmm.h>

#include <string>

#include "scope/scope.h"
#include "spectrum/spectrum.h"
#include "table/data_table.h"

namespace app {

// What the shell passes to the oscilloscope view when it builds it.
struct scope_view_options {
    scope_setup_options setup;
    int px_per_div = 24;  // pixels of one grid division
    const char* vdiv_unit = "V";
    const char* offset_unit = "mV";
    const config_store* config = nullptr;  // "osc_channel_%d", "osc_time", "osc_trigger"
};
// What the shell passes to the spectrum view when it builds it.
struct spectrum_view_options {
    spectrum_setup_options setup;
    int px_per_10db = 12;
};

struct gui_part_hooks {
    // The data table's box. Null: start-up fails.
    Gtk::Widget* (*create_data_table)(const table_build_options& options);
    // The data table follows the main window's size.
    void (*table_attach_resize)(Gtk::Window* window);
    // The oscilloscope view's box; null: start-up fails.
    Gtk::Widget* (*osc_view_create)(const scope_view_options& options);
    // The spectrum view's box, or null (the window is built without it).
    Gtk::Widget* (*spectrum_view_create)(const spectrum_view_options& options);
};
extern gui_part_hooks gui_parts;

struct gui_test_hooks {
    void (*connecting_shown)(Gtk::Window* dialog, const std::string& text);
    void (*run_started)(int run);  // the window is up, the main loop is about to run
};
extern gui_test_hooks gui_tests;

}  // namespace app
