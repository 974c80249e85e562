// A control with empty space above it, the way the views line up controls of
// different heights in one row.
#pragma once

#include <gtkmm.h>

namespace app {

// A vertical box of px empty pixels above child (managed, like child).
inline Gtk::Box* vspace_box(Gtk::Widget* child, int px) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* space = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    space->set_size_request(-1, px);
    box->pack_start(*space, Gtk::PACK_SHRINK);
    box->pack_start(*child, Gtk::PACK_SHRINK);
    return box;
}

}  // namespace app
