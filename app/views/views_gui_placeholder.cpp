// Stand-in for the oscilloscope and spectrum views until they are built: empty
// boxes that hold their places in the main window.
#include "views/views_gui.h"

namespace app {

Gtk::Widget* osc_view_create(int, int, int, double, int, const vdiv_step*, const char*, const char*, double, double) {
    return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
}

Gtk::Widget* spectrum_view_create(int, double, int, double, int) {
    return Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
}

void osc_save_config() {}
void spectrum_save_config() {}

}  // namespace app
