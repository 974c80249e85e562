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
    auto* middle = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 1));
    middle->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
    if (spectrum) middle->pack_start(*spectrum, Gtk::PACK_SHRINK);
    auto* separator = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
    separator->set_margin_top(20);
    separator->set_margin_bottom(20);
    auto* all = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    if (table) all->pack_start(*table, Gtk::PACK_EXPAND_WIDGET);  // its lines share the height
    all->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    all->pack_start(*separator, Gtk::PACK_SHRINK);
    if (osc) all->pack_start(*osc, Gtk::PACK_SHRINK);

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
    int min_h = 0, natural_h = 0, min_w = 0, natural_w = 0;
    w.get_preferred_width(min_w, natural_w);
    w.get_preferred_height(min_h, natural_h);
    if (loaded)
        config_dialog_show(c, &w, "placement");
    else {
        w.set_position(Gtk::WIN_POS_CENTER);
        w.show();
    }
    // The window may never be made smaller than its laid-out content.
    w.set_size_request(natural_w, natural_h);
}

}  // namespace app
