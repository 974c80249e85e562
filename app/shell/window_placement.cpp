// Window position, size and maximised state kept in a configuration group.
#include <algorithm>
#include <climits>

#include "shell/gui.h"
#include "core/placement.h"

namespace app {

namespace {

// The work area of the monitor the stored position lies on (the first monitor when
// it lies on none); the whole screen when the display reports no monitor.
rect work_area_at(Gtk::Window* w, int x, int y) {
    auto display = w->get_display();
    Glib::RefPtr<Gdk::Monitor> monitor = display->get_monitor_at_point(x, y);
    if (!monitor && display->get_n_monitors() > 0) monitor = display->get_monitor(0);
    if (!monitor) {
        auto screen = w->get_screen();
        return {0, 0, screen->get_width(), screen->get_height()};
    }
    Gdk::Rectangle a;
    monitor->get_workarea(a);
    return {a.get_x(), a.get_y(), a.get_width(), a.get_height()};
}

}  // namespace

void config_dialog_show(const config_store* c, Gtk::Window* w, const char* group) {
    const int x = config_get_int(c, group, "X", INT32_MIN);
    const int y = config_get_int(c, group, "Y", INT32_MIN);
    const int width = config_get_int(c, group, "Width", 0);
    const int height = config_get_int(c, group, "Height", 0);
    // A hand-edited or foreign file may hold anything: the window stays on the screen.
    const rect area = work_area_at(w, x == INT32_MIN ? 0 : x, y == INT32_MIN ? 0 : y);
    // Without a stored size the window keeps its own, which still has to fit; nor does
    // it shrink below what its contents need, whatever size was stored.
    int own_w = 0, own_h = 0;
    w->get_size(own_w, own_h);
    Gtk::Requisition least, natural;
    w->get_preferred_size(least, natural);
    const int want_w = std::max(width > 0 ? width : own_w, least.width);
    const int want_h = std::max(height > 0 ? height : own_h, least.height);
    rect placed = clamp_placement({x, y, want_w, want_h}, area);
    if (x == INT32_MIN || y == INT32_MIN) {
        w->set_position(Gtk::WIN_POS_CENTER);
    } else {
        w->move(placed.x, placed.y);
    }
    if (width > 0 && height > 0) w->resize(placed.width, placed.height);
    if (config_get_int(c, group, "Maximized", 0)) w->maximize();
    w->show();
}

void config_dialog_closed(config_store* c, Gtk::Window* w, const char* group) {
    int x = 0, y = 0, width = 0, height = 0;
    w->get_position(x, y);
    w->get_size(width, height);
    config_set_int(c, group, "X", x);
    config_set_int(c, group, "Y", y);
    config_set_int(c, group, "Width", width);
    config_set_int(c, group, "Height", height);
    const auto gw = w->get_window();
    const bool maximized = gw && (gw->get_state() & Gdk::WINDOW_STATE_MAXIMIZED);
    config_set_int(c, group, "Maximized", maximized ? 1 : 0);
}

}  // namespace app
