// The status row under the toolbar: sampling rate and server address, and Change.
#include "core/session.h"
#include "sampling/rack_settings.h"
#include "shell/gui.h"
#include "widgets/layout.h"

namespace app {

Gtk::Widget* build_status_row(main_window& w, bool found) {
    auto* row = hbox(5, 2, 4);
    add_centered(row, label(found ? "Sampling rate: \nServer IP:" : "Server IP: "));
    w.info_label = label("");
    auto attrs = Pango::AttrList();
    auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    attrs.insert(bold);
    w.info_label->set_attributes(attrs);
    w.info_label->set_text(found ? rate_and_address_text() : std::string(session().server_ip));
    add_centered(row, w.info_label);
    row->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    w.change_button = Gtk::manage(new Gtk::Button("Change"));
    // The dialog runs modally: opened from the click's handler, it would hold up whoever
    // clicked until it closes, and a screen reader's click never returns.
    w.change_button->signal_clicked().connect([] {
        Glib::signal_idle().connect_once([] {
            if (main_window* now = run_window(); now && now->settings) change_cb(*now->settings);
        });
    });
    add_centered(row, w.change_button);
    return row;
}

void set_info_text(const std::string& text) {
    if (main_window* w = run_window(); w && w->info_label) w->info_label->set_text(text);
}

}  // namespace app
