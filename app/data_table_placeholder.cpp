// Stand-in for the data table until it is built: counts the modules as the table
// does and holds the table's place at the top of the main window.
#include "app_state.h"
#include "gui.h"

namespace app {

Gtk::Widget* create_data_table(int, int margin, int* bridge_count) {
    int present = 0;
    *bridge_count = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (rack_modules[s].type == 0) continue;
        ++present;
        if (rack_modules[s].type == 85) ++*bridge_count;
    }
    if (present == 0) *bridge_count = -1;
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    set_margins(box, margin, margin);
    return box;
}

void table_attach_resize(Gtk::Window*) {}

}  // namespace app
