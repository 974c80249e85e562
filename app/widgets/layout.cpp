#include "widgets/layout.h"

#include <cstdio>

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

void open_whole(Gtk::ComboBox* list) {
    // A list laid out in columns (here one) is placed as a menu below its button, and
    // flipped above it when it does not fit.
    list->set_wrap_width(1);
}

void set_accessible_name(Gtk::Widget* w, const std::string& name) {
    if (auto acc = w->get_accessible()) acc->set_name(name);
}

Gtk::Box* vspace_box(Gtk::Widget* child, int px) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* space = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    space->set_size_request(-1, px);
    box->pack_start(*space, Gtk::PACK_SHRINK);
    box->pack_start(*child, Gtk::PACK_SHRINK);
    return box;
}

int default_font_size() {
    auto settings = Gtk::Settings::get_default();
    if (!settings) return 10;
    Pango::FontDescription font(settings->property_gtk_font_name().get_value());
    const int size = font.get_size() / PANGO_SCALE;
    return size > 0 ? size : 10;
}

int size_fudge() {
    const int size = default_font_size();
    return size < 12 ? 24 - size : 0;  // Linux only
}

void char_size(Gtk::Widget& w, int& cw, int& ch) {
    auto ctx = w.get_pango_context();
    auto metrics = ctx->get_metrics(ctx->get_font_description());
    cw = (metrics.get_approximate_char_width() + PANGO_SCALE / 2) / PANGO_SCALE;
    ch = (metrics.get_ascent() + metrics.get_descent() + PANGO_SCALE / 2) / PANGO_SCALE;
}

int size_width(Gtk::Widget& w, int quarters) {
    int cw, ch;
    char_size(w, cw, ch);
    return quarters * cw / 4;
}

int size_height(Gtk::Widget& w, int eighths) {
    int cw, ch;
    char_size(w, cw, ch);
    return eighths * ch / 8;
}

std::string color_css(uint32_t rgb) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "* { background-color: #%06X; }", unsigned(rgb & 0xFFFFFF));
    return buf;
}

Gtk::EventBox* color_frame(Gtk::Widget* child, Glib::RefPtr<Gtk::CssProvider>& css) {
    auto* frame = Gtk::manage(new Gtk::EventBox());
    css = Gtk::CssProvider::create();
    frame->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    frame->add(*child);
    return frame;
}

void set_frame_color(const Glib::RefPtr<Gtk::CssProvider>& css, const std::string& text) {
    if (css) css->load_from_data(text);
}

}  // namespace app
