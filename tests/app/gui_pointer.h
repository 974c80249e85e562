// The real pointer through the X server (xdotool), for GUI tests under a virtual
// display: GTK's own press handling runs, as for a user.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace gui_pointer {

// Handles what is pending, bounded: a source that is always ready would never let a
// plain loop end.
inline void pump() {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// Clicks with the real pointer (through the X server) in the middle of the spin
// button's "+" (up = true) or "-" panel: GTK's own press handling runs.
inline void click_spin_panel(Gtk::SpinButton* spin, bool up) {
    // The panels are the two rightmost input windows of the spin button: "-" then "+".
    std::vector<Glib::RefPtr<Gdk::Window>> panels;
    int sx = 0, sy = 0;
    spin->get_window()->get_origin(sx, sy);
    const Gtk::Allocation a = spin->get_allocation();
    sx += a.get_x();
    sy += a.get_y();
    for (auto& c : spin->get_window()->get_children()) {
        int cx = 0, cy = 0;
        c->get_origin(cx, cy);
        const bool inside = cx >= sx && cx < sx + a.get_width() && cy >= sy && cy < sy + a.get_height();
        if (inside && c->is_input_only() && c->get_width() < a.get_width() / 2) panels.push_back(c);
    }
    // A narrow text may have a narrow input window of its own, left of the panels.
    ASSERT_GE(panels.size(), 2u);
    std::sort(panels.begin(), panels.end(), [](auto& a, auto& b) {
        int ax, ay, bx, by;
        a->get_origin(ax, ay);
        b->get_origin(bx, by);
        return ax < bx;
    });
    auto& panel = panels[panels.size() - (up ? 1 : 2)];
    int x = 0, y = 0;
    panel->get_origin(x, y);
    // (--sync would wait forever when the pointer is already there.)
    const std::string cmd = "xdotool mousemove " + std::to_string(x + panel->get_width() / 2) + " " +
                            std::to_string(y + panel->get_height() / 2) + " sleep 0.05 click 1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Until the press and release have been handled.
    for (int i = 0; i < 50; ++i) {
        pump();
        g_usleep(2000);
    }
}

// Lets GTK handle what the X server sends for about `ms` milliseconds.
inline void settle(int ms = 100) {
    for (int i = 0; i < ms / 2; ++i) {
        pump();
        g_usleep(2000);
    }
}

// Runs xdotool with these arguments, then lets GTK handle the events.
inline void xdotool(const std::string& args) {
    const std::string cmd = "xdotool " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    settle();
}

// The screen position of a point of a widget (pixels from its top-left corner).
inline void screen_point(Gtk::Widget* w, int x, int y, int& sx, int& sy) {
    Gtk::Widget* top = w->get_toplevel();
    int tx = 0, ty = 0;
    w->translate_coordinates(*top, x, y, tx, ty);
    top->get_window()->get_origin(sx, sy);
    sx += tx;
    sy += ty;
}

// A click with the pointer's left button in the middle of the widget.
inline void click_widget(Gtk::Widget* w) {
    int x = 0, y = 0;
    screen_point(w, w->get_allocated_width() / 2, w->get_allocated_height() / 2, x, y);
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.05 click 1");
}

// What the screen shows at a point of a widget, 0xRRGGBB.
inline uint32_t screen_pixel(Gtk::Widget* w, int x, int y) {
    Gtk::Widget* top = w->get_toplevel();
    int tx = 0, ty = 0;
    w->translate_coordinates(*top, x, y, tx, ty);
    auto pb = Gdk::Pixbuf::create(top->get_window(), tx, ty, 1, 1);
    if (!pb) return 0xFFFFFFFF;
    const guint8* p = pb->get_pixels();
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

}  // namespace gui_pointer
