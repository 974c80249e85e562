// The plot widget in a real window under a virtual display: it draws its model, draws
// again when the model asks, shows the model's tip for the point under the pointer and
// tells assistive technology what it is.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "plot/plot.h"
#include "plot/gtk/plot_widget.h"
#include "gtk_test.h"

using namespace app;

namespace {

using gtk_test::run_until;

constexpr uint32_t trace = 0xE04040, background = 0x000000;

void collect_labels(Gtk::Widget* w, std::string& out) {
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) out += label->get_text();
    if (auto* container = dynamic_cast<Gtk::Container*>(w))
        for (Gtk::Widget* child : container->get_children()) collect_labels(child, out);
}

// The text of the tooltip window on screen, empty when none is shown.
std::string shown_tooltip() {
    std::string text;
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (w->get_type_hint() == Gdk::WINDOW_TYPE_HINT_TOOLTIP && w->get_mapped()) collect_labels(w, text);
    return text;
}

void tip_in_volts(char* tip, std::size_t size) {
    std::string was = tip;
    std::snprintf(tip, size, "%s V", was.c_str());
}

class plot_widget_test : public testing::Test {
protected:
    void SetUp() override {
        model.bg_color = background;
        model.fg_color = 0x505000;
        model.x = plot_axis{};
        model.x.min = -10;
        model.x.max = 10;
        model.x.tick_numbers = false;
        model.y = model.x;
        model.y.min = -5;
        model.y.max = 5;
        int d = plot_add_dataset(model, "Channel 1", 3, 2e9, 0.0);
        model.datasets[d].color = trace;
        plot_set_sample(model, d, 0, -5, 2.5);
        plot_set_sample(model, d, 1, 5, 2.5);

        widget = std::make_unique<plot_widget>(model);
        widget->set_size_request(481, 241);
        widget->signal_draw().connect(
            [this](const Cairo::RefPtr<Cairo::Context>&) {
                ++draws;
                return false;
            },
            false);
        window.add(*widget);
        window.move(0, 0);
        window.show_all();
        ASSERT_TRUE(run_until([this] { return draws > 0 && pixel(240, 60) == trace; }));
    }
    void TearDown() override {
        window.remove();
        widget.reset();
        window.hide();
        run_until([] { return !g_main_context_pending(nullptr); });
    }

    // A pixel of the widget as the screen shows it.
    uint32_t pixel(int x, int y) {
        auto pb = Gdk::Pixbuf::create(widget->get_window(), x, y, 1, 1);
        if (!pb) return 0xFFFFFFFF;
        const guint8* p = pb->get_pixels();
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }

    plot_model model;
    Gtk::Window window;
    std::unique_ptr<plot_widget> widget;
    int draws = 0;
};

TEST_F(plot_widget_test, draws_again_when_the_model_asks) {
    EXPECT_FALSE(model.redraw_pending) << "cleared by the draw";
    EXPECT_EQ(pixel(240, 180), background);
    plot_set_sample(model, 0, 0, -5, -2.5);  // the data path moves the line
    plot_set_sample(model, 0, 1, 5, -2.5);
    int before = draws;
    plot_redraw(model);
    EXPECT_TRUE(model.redraw_pending);
    ASSERT_TRUE(run_until([&] { return draws > before && pixel(240, 180) == trace; }));
    EXPECT_FALSE(model.redraw_pending);
    EXPECT_EQ(pixel(240, 60), background);
}

TEST_F(plot_widget_test, tooltip_names_the_point_under_the_pointer) {
    model.tips_cb = tip_in_volts;
    int ox, oy;
    widget->get_window()->get_origin(ox, oy);
    auto pointer = widget->get_display()->get_default_seat()->get_pointer();
    pointer->warp(widget->get_screen(), ox + 360, oy + 62);  // 2 pixels off the point (5, 2.5)
    std::string tip;
    EXPECT_TRUE(run_until([&] { return !(tip = shown_tooltip()).empty(); }));
    EXPECT_EQ(tip, "Channel 1 (5, 2.5) V");
    pointer->warp(widget->get_screen(), ox + 100, oy + 200);  // nothing near
    EXPECT_TRUE(run_until([] { return shown_tooltip().empty(); }));
}

TEST_F(plot_widget_test, names_itself_to_assistive_technology) {
    widget->set_accessible_text("Oscilloscope", "Traces in divisions against time");
    auto accessible = widget->get_accessible();
    EXPECT_EQ(accessible->get_name(), "Oscilloscope");
    EXPECT_EQ(accessible->get_description(), "Traces in divisions against time");
    EXPECT_EQ(accessible->get_role(), Atk::ROLE_CHART);
}

TEST_F(plot_widget_test, model_outliving_the_widget_forgets_it) {
    window.remove();
    widget.reset();
    EXPECT_EQ(model.redraw_hook, nullptr);
    plot_redraw(model);  // the data path goes on without a widget
    EXPECT_TRUE(model.redraw_pending);
}

}  // namespace

int main(int argc, char** argv) { return gtk_test::main(argc, argv); }
