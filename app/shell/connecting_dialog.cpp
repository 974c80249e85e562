// "Connecting to %s, please wait...": shown while rack_init blocks the GUI thread.
#include <cstdio>

#include "core/hooks.h"
#include "core/session.h"
#include "shell/gui.h"
#include "shell/view_options.h"
#include "widgets/layout.h"

namespace app {

Gtk::Window* show_connecting_dialog(const config_store* c, bool placed) {
    // snprintf cuts the message to 63 characters, so a very long server address loses its tail
    // rather than overrunning the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "Connecting to %s, please wait...", session().server_ip);
    auto* dlg = new Gtk::Window();
    auto* msg = label(text);
    auto font = Pango::FontDescription(Gtk::Settings::get_default()->property_gtk_font_name().get_value());
    // A font description that names no size reports 0, so 10 points stands in and the message is
    // then drawn at 20 points.
    int size = font.get_size() > 0 ? font.get_size() : 10 * PANGO_SCALE;
    auto attrs = Pango::AttrList();
    auto big = Pango::Attribute::create_attr_size(2 * size);
    attrs.insert(big);
    msg->set_attributes(attrs);
    auto* row = hbox(20, 20, 4);
    row->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    add_centered(row, msg);
    row->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    auto* col = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    set_margins(col, 20, 20);
    col->pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);
    col->pack_start(*row, Gtk::PACK_SHRINK);
    col->pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);
    dlg->add(*col);
    dlg->set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    col->show_all();
    // When the file was loaded, the dialog opens where the stored placement puts it; otherwise it
    // opens centred on the screen.
    if (placed)
        config_dialog_show(c, dlg, "placement");
    else {
        dlg->set_position(Gtk::WIN_POS_CENTER);
        dlg->show();
    }
    // Flushing the display and running a few non-blocking iterations lets the dialog be mapped and
    // painted before the blocking connection starts. Without this it could stay blank; the bound
    // of 19 keeps a busy queue from stalling start-up.
    dlg->get_display()->sync();
    for (int i = 0; i < 19; ++i) g_main_context_iteration(nullptr, FALSE);
    if (gui_tests.connecting_shown) gui_tests.connecting_shown(dlg, text);
    // The caller owns the returned window and deletes it once the connection attempt is over.
    return dlg;
}

}  // namespace app
