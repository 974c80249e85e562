// The main window: the data table on top, the toolbar, status row and log beside the
// spectrum view, a separator, and the oscilloscope view at the bottom.
#include "shell/main_window.h"

#include <cstdio>

#include "shell/gui.h"
#include "shell/run.h"
#include "widgets/layout.h"

namespace app {

main_window::~main_window() {
    // A dialog still on screen goes first, before the window it stands above.
    if (settings && settings->dialog) settings->dialog->hide();
    if (file_settings && file_settings->dialog) file_settings->dialog->hide();
    settings.reset();
    file_settings.reset();
}

void build_main_window(main_window& w, Gtk::Widget* table, Gtk::Widget* spectrum, Gtk::Widget* osc,
                       Gtk::Widget* toolbar, Gtk::Widget* status, Gtk::Widget* log_frame, const config_store* c,
                       bool loaded) {
    auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    left->pack_start(*toolbar, Gtk::PACK_SHRINK);
    left->pack_start(*status, Gtk::PACK_SHRINK);
    left->pack_start(*log_frame, Gtk::PACK_EXPAND_WIDGET);
    left->set_hexpand(true);
    // The plots are ordinary expanding children: the log and the spectrum plot share
    // the width the window gains, and the table, the row of log and spectrum, and the
    // oscilloscope share the height.
    auto* middle = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 1));
    middle->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
    if (spectrum) middle->pack_start(*spectrum, Gtk::PACK_EXPAND_WIDGET);
    auto* separator = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
    separator->set_margin_top(20);
    separator->set_margin_bottom(20);
    auto* all = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    if (table) all->pack_start(*table, Gtk::PACK_EXPAND_WIDGET);  // its lines share the height
    all->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    all->pack_start(*separator, Gtk::PACK_SHRINK);
    if (osc) all->pack_start(*osc, Gtk::PACK_EXPAND_WIDGET);

    w.add(*all);
    char title[128];
    std::snprintf(title, sizeof title, "tavo_osc v1.7 (libtavo v%s)", rack_version);
    w.set_title(title);
    w.icon = create_app_icon();
    w.set_icon(w.icon);
    main_window* self = &w;
    w.signal_delete_event().connect([self](GdkEventAny*) {
        main_close_cb(self);
        self->hide();
        if (gui_run* r = current_run(); r && r->loop) r->loop->quit();
        return true;
    });
    w.signal_unmap().connect([] { main_unmap_cb(); });
    all->show_all();
    // The window opens at its laid-out size, within the screen's work area, and can be
    // made no smaller than what its content needs; the data table scrolls, so that
    // need does not grow with the rack.
    if (loaded)
        config_dialog_show(c, &w, "placement");
    else {
        w.set_position(Gtk::WIN_POS_CENTER);
        w.show();
    }
}

}  // namespace app
