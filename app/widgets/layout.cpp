#include "widgets/layout.h"

namespace app {

void set_margins(Gtk::Widget* widget, int w, int h) {
    widget->set_margin_start(w);
    widget->set_margin_end(w);
    widget->set_margin_top(h);
    widget->set_margin_bottom(h);
}

Gtk::Box* hbox(int margin_w, int margin_h, int gap) {
    auto* b = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, gap));
    set_margins(b, margin_w, margin_h);
    return b;
}

Gtk::Box* fill() {
    auto* f = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    f->set_hexpand(true);
    return f;
}

Gtk::Label* label(const char* text) { return Gtk::manage(new Gtk::Label(text)); }

void add_centered(Gtk::Box* box, Gtk::Widget* w) {
    w->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*w, Gtk::PACK_SHRINK);
}

void set_accessible_name(Gtk::Widget* w, const std::string& name) {
    if (auto acc = w->get_accessible()) acc->set_name(name);
}

}  // namespace app
