// The main window: the data table on top, the toolbar, status row and log beside the
// spectrum view, a separator, and the oscilloscope view at the bottom.
#include <cstdio>
#include <memory>

#include "core/app_state.h"
#include "shell/gui.h"
#include "widgets/layout.h"
#include "shell/run.h"

namespace app {

Gtk::Window* main_dialog = nullptr;

namespace {
std::unique_ptr<Gtk::Window> window;
Glib::RefPtr<Gdk::Pixbuf> icon;
}  // namespace

Gtk::Window* build_main_window(Gtk::Widget* table, Gtk::Widget* spectrum, Gtk::Widget* osc, Gtk::Widget* toolbar,
                               Gtk::Widget* status, Gtk::Widget* log_frame, bool loaded) {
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

    window = std::make_unique<Gtk::Window>();
    main_dialog = window.get();
    main_dialog->add(*all);
    char title[128];
    std::snprintf(title, sizeof title, "tavo_osc v1.7 (libtavo v%s)", rack_version);
    main_dialog->set_title(title);
    icon = create_app_icon();
    main_dialog->set_icon(icon);
    main_dialog->signal_delete_event().connect([](GdkEventAny*) {
        main_close_cb(main_dialog);
        main_dialog->hide();
        if (current_run && current_run->loop) current_run->loop->quit();
        return true;
    });
    main_dialog->signal_unmap().connect([] { main_unmap_cb(); });
    all->show_all();
    int min_h = 0, natural_h = 0, min_w = 0, natural_w = 0;
    main_dialog->get_preferred_width(min_w, natural_w);
    main_dialog->get_preferred_height(min_h, natural_h);
    if (loaded)
        config_dialog_show(app_config, main_dialog, "placement");
    else {
        main_dialog->set_position(Gtk::WIN_POS_CENTER);
        main_dialog->show();
    }
    // The window may never be made smaller than its laid-out content.
    main_dialog->set_size_request(natural_w, natural_h);
    return main_dialog;
}

void destroy_main_window() {
    window.reset();
    main_dialog = nullptr;
    icon.reset();
}

}  // namespace app
