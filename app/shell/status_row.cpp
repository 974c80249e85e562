// The status row under the toolbar: sampling rate and server address, and Change.
#include "core/app_state.h"
#include "shell/dialogs.h"
#include "shell/gui.h"
#include "widgets/layout.h"
#include "sampling/settings.h"

namespace app {

Gtk::Button* change_button = nullptr;
Gtk::Label* info_label = nullptr;

Gtk::Widget* build_status_row(bool found) {
    auto* row = hbox(5, 2, 4);
    add_centered(row, label(found ? "Sampling rate: \nServer IP:" : "Server IP: "));
    forget_on_destroy(label(""), &info_label);
    auto attrs = Pango::AttrList();
    auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    attrs.insert(bold);
    info_label->set_attributes(attrs);
    set_info_text(found ? rate_and_address_text() : std::string(server_ip));
    add_centered(row, info_label);
    row->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    forget_on_destroy(Gtk::manage(new Gtk::Button("Change")), &change_button);
    // The dialog runs modally: opened from the click's handler, it would hold up whoever
    // clicked until it closes, and a screen reader's click never returns.
    change_button->signal_clicked().connect([] { Glib::signal_idle().connect_once([] { change_cb(); }); });
    add_centered(row, change_button);
    return row;
}

void set_info_text(const std::string& text) {
    if (info_label) info_label->set_text(text);
}

}  // namespace app
