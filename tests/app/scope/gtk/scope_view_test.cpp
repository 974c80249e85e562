// The oscilloscope view in a real window under a virtual display: its controls as the
// configuration leaves them, driven through GTK's own paths (typed text with Enter or a
// focus change, the spin buttons' panels, clicks with the pointer), what they do to
// the records, what the data path shows in them, and what is saved.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "gtk_test.h"
#include "gui_pointer.h"
#include "osc_fixture.h"
#include "scope/gtk/scope_view.h"

using namespace app;
using namespace gui_pointer;
using namespace osc_test;
namespace fs = std::filesystem;

namespace {

// Reads the name that assistive technology sees, which the tests use to identify each control.
std::string accessible_name(Gtk::Widget* w) { return w->get_accessible()->get_name(); }

// Walks the widget tree depth first through containers and gathers the text of every label under
// w.
void collect_labels(Gtk::Widget* w, std::vector<std::string>& out) {
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) out.push_back(l->get_text());
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
        for (Gtk::Widget* child : c->get_children()) collect_labels(child, out);
}

// Owns one window and one configuration store per test; TearDown takes the view out of the window
// before it hides and destroys the window, runs the events this leaves, and only then releases the
// records, frees the store and deletes the file.
class osc_view_test : public testing::Test {
protected:
    config_store* config = nullptr;
    void TearDown() override {
        if (window) {
            window->remove();
            window->hide();
            window.reset();
            pump();
        }
        osc_release();
        config_free(config);
        config = nullptr;
        fs::remove(path);
    }

    // The view as app_init builds it, from this configuration file.
    void build(const std::string& cfg_text, bool ext = false, double max_rate = 1000) {
        // The text is written to a file and loaded as the application would load it, and the
        // records are reset so nothing is left from an earlier test.
        std::ofstream(path) << cfg_text;
        config = config_new(path);
        ASSERT_GE(config_load(config), 0);
        osc_test::reset_records();
        scope_view_options o;
        o.setup.max_rate = max_rate;
        o.setup.ext_trigger = ext;
        o.config = config;
        Gtk::Widget* view = osc_view_create(o);
        ASSERT_NE(view, nullptr);
        window = std::make_unique<Gtk::Window>();
        window->add(*view);
        window->move(0, 0);
        window->show_all();
        // Mapping under the virtual display happens asynchronously, so this waits up to 200 rounds
        // of 10 ms until the plot is mapped and has a real width.
        for (int i = 0; i < 200 && !(osc_view()->plot->get_mapped() && osc_view()->plot->get_allocated_width() > 1); ++i)
            settle(10);
        ASSERT_TRUE(osc_view()->plot->get_mapped());
        settle();
    }

    // Attaches a module channel to trace i (its controls follow at the tick).
    static void attach(int i, double base = 0.0, double gain = 1.0 / 1024) {
        // Attaches module 0, channel i at 1000 Hz; the tick makes the row's controls follow, and
        // settle lets GTK show the change.
        osc_set_trace(i, 1, 0, i, 1000, 20.0, base, gain);
        osc_tick();
        settle();
    }

    // Replaces the text of an entry as a user does: click into it, select all, type.
    static void type_into(Gtk::Widget* w, const std::string& text) {
        // Clicking gives the entry focus, Ctrl+A and BackSpace clear it, and "--" keeps a text
        // that starts with "-" from being read as an xdotool option.
        click_widget(w);
        xdotool("key ctrl+a BackSpace");
        xdotool("type --delay 20 -- '" + text + "'");
    }

    // The process id in the name keeps concurrent test runs from sharing a file.
    const std::string path = (fs::temp_directory_path() / ("tavo_osc_view_" + std::to_string(getpid()) + ".cfg"));
    std::unique_ptr<Gtk::Window> window;
};

// With an empty configuration every trace row stays insensitive until a channel is attached, and
// level and edge stay off because the source is auto.
TEST_F(osc_view_test, controls_named_and_preset_without_a_configuration) {
    build("");
    std::vector<std::string> labels;
    collect_labels(window.get(), labels);
    for (const char* text : {"V/div", "Offset (mV)", "Ch.1", "Ch.4", "Time/div", "Position\n    (div)", "Trigger", "Level"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
    for (int i = 0; i < 4; ++i) {
        const std::string ch = "Ch." + std::to_string(i + 1);
        EXPECT_EQ(accessible_name(osc_view()->hide[i]), ch + " Hide");
        EXPECT_EQ(accessible_name(osc_view()->vdiv[i]), ch + " V/div");
        EXPECT_EQ(accessible_name(osc_view()->offset[i]), ch + " Offset");
        EXPECT_EQ(accessible_name(osc_view()->find_zero[i]), ch + " Find zero");
        EXPECT_EQ(osc_view()->vdiv[i]->get_active_text(), "2 V");
        EXPECT_EQ(osc_view()->offset[i]->get_text(), "0");
        EXPECT_FALSE(osc_view()->hide[i]->get_active());
        for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(osc_view()->hide[i]), static_cast<Gtk::Widget*>(osc_view()->vdiv[i]),
                               static_cast<Gtk::Widget*>(osc_view()->offset[i]),
                               static_cast<Gtk::Widget*>(osc_view()->find_zero[i])})
            EXPECT_FALSE(w->is_sensitive()) << accessible_name(w) << ": inactive until attached";
    }
    EXPECT_EQ(accessible_name(osc_view()->timediv), "Time/div");
    EXPECT_EQ(osc_view()->timediv->get_active_text(), "20 mS");
    EXPECT_EQ(accessible_name(osc_view()->position), "Position");
    EXPECT_EQ(osc_view()->position->get_text(), "0");
    EXPECT_EQ(accessible_name(osc_view()->source), "Trigger source");
    EXPECT_EQ(osc_view()->source->get_active_text(), "auto");
    EXPECT_EQ(accessible_name(osc_view()->level), "Trigger level");
    EXPECT_FALSE(osc_view()->level->is_sensitive());
    EXPECT_EQ(accessible_name(osc_view()->edge), "Trigger edge");
    EXPECT_EQ(osc_view()->edge->get_tooltip_text(), "Positive or negative slope trigger");
    EXPECT_FALSE(osc_view()->edge->is_sensitive());
    EXPECT_EQ(accessible_name(osc_view()->plot), "Oscilloscope");
    EXPECT_GE(osc_view()->plot->get_allocated_width(), 481);
    EXPECT_GE(osc_view()->plot->get_allocated_height(), 241);
    // The plot needs at least 481 by 241 pixels, and the lamp pixel reads black before any
    // capture.
    EXPECT_EQ(screen_pixel(osc_view()->lamp, 2, 2), 0x000000u) << "the lamp starts dark";
}

// A wider window goes to the plot; the control column keeps the width its controls need.
TEST_F(osc_view_test, wider_window_widens_the_plot_alone) {
    build("");
    Gtk::Widget* column = nullptr;
    // The plot's one other sibling in its parent is taken as the control column.
    for (Gtk::Widget* w : osc_view()->plot->get_parent()->get_children())
        if (w != osc_view()->plot) column = w;
    ASSERT_NE(column, nullptr);
    const int plot_w = osc_view()->plot->get_allocated_width(), column_w = column->get_allocated_width();
    int w = 0, h = 0;
    window->get_size(w, h);
    window->resize(w + 200, h);
    // A resize is applied asynchronously, so this waits until the window reports the extra 200
    // pixels, all of which must go to the plot.
    for (int i = 0; i < 200 && window->get_allocated_width() < w + 200; ++i) settle(10);
    ASSERT_GE(window->get_allocated_width(), w + 200);
    settle();
    EXPECT_EQ(osc_view()->plot->get_allocated_width(), plot_w + 200);
    EXPECT_EQ(column->get_allocated_width(), column_w);
}

// The widest text a spin text can hold shows whole in it.
struct wide_text_case {
    const char* name;
    // The spin is a function because osc_view() exists only after build() runs inside the test
    // body.
    Gtk::SpinButton* (*spin)();
    std::string text;
};
// gtest prints the parameter in failure messages; printing just the name avoids dumping the
// struct.
void PrintTo(const wide_text_case& c, std::ostream* os) { *os << c.name; }
class osc_view_text : public osc_view_test, public testing::WithParamInterface<wide_text_case> {};

TEST_P(osc_view_text, widest_text_shows_whole) {
    build("");
    Gtk::SpinButton* spin = GetParam().spin();
    // The text is set directly, not typed, so the mask and the clamp do not alter it;
    // hidden_text_px of 0 means no pixel of it is cut off.
    spin->set_text(GetParam().text);
    settle();
    EXPECT_EQ(spin->get_text(), GetParam().text);
    EXPECT_EQ(gtk_test::hidden_text_px(*spin), 0) << "of " << spin->get_text_area().get_width() << " pixels";
}

INSTANTIATE_TEST_SUITE_P(
    cases, osc_view_text,
    testing::Values(wide_text_case{"offset_at_its_lower_limit", [] { return osc_view()->offset[0]; }, "-10000"},
                    wide_text_case{"last_offset_at_its_lower_limit", [] { return osc_view()->offset[3]; }, "-10000"},
                    wide_text_case{"level_at_its_lower_limit", [] { return osc_view()->level; }, "-10000"},
                    wide_text_case{"position_a_step_off_its_lower_limit", [] { return osc_view()->position; }, "-9.9"}),
    [](const auto& info) { return std::string(info.param.name); });

// Items outside their lists fall back to defaults (attenuation 20 shows 2 V, timediv 99 shows 20
// mS, timepos 50 shows 0, source 9 shows auto), while offset and level counts are clamped (-20000
// becomes -10000, 20000 becomes 10000).
TEST_F(osc_view_test, stored_values_outside_their_ranges_show_the_defaults) {
    build("[osc_channel_1]\nattenuation=20\n"
          "[osc_channel_2]\nattenuation=3\nhidden=1\n"
          "[osc_channel_3]\noffset=123\n"
          "[osc_channel_4]\noffset=-20000\n"
          "[osc_time]\ntimediv=99\ntimepos=50\n"
          "[osc_trigger]\nchannel=9\nlevel=20000\n");
    EXPECT_EQ(osc_view()->vdiv[0]->get_active_text(), "2 V");
    EXPECT_EQ(osc_view()->vdiv[1]->get_active_text(), "0.5 V");
    EXPECT_TRUE(osc_view()->hide[1]->get_active());
    EXPECT_EQ(osc_view()->offset[2]->get_text(), "123");
    EXPECT_EQ(osc_view()->offset[3]->get_text(), "-10000") << "counts are clamped";
    EXPECT_EQ(osc_live[3].offset, -10.0);
    EXPECT_EQ(osc_view()->timediv->get_active_text(), "20 mS");
    EXPECT_EQ(osc_view()->position->get_text(), "0");
    EXPECT_EQ(osc_view()->source->get_active_text(), "auto");
    EXPECT_EQ(osc_view()->level->get_text(), "10000");
}

TEST_F(osc_view_test, stored_external_source_with_the_input) {
    // Timepos -2.5 puts the plot's left edge at -10 - (-2.5) = -7.5.
    build("[osc_trigger]\nchannel=4\nedge=1\n[osc_time]\ntimediv=2\ntimepos=-2.5\n", true);
    EXPECT_EQ(osc_view()->source->get_active_text(), "Ext.");
    EXPECT_FALSE(osc_view()->level->is_sensitive()) << "no level for the external input";
    EXPECT_TRUE(osc_view()->edge->is_sensitive());
    EXPECT_TRUE(osc_view()->edge->get_active());
    EXPECT_EQ(osc_view()->timediv->get_active_text(), "200 mS");
    EXPECT_EQ(osc_view()->position->get_text(), "-2.5");
    EXPECT_EQ(osc_plot.x.min, -7.5);
}

TEST_F(osc_view_test, attaching_colours_and_activates_the_trace_row) {
    build("");
    attach(1);
    EXPECT_TRUE(osc_view()->vdiv[1]->is_sensitive());
    EXPECT_TRUE(osc_view()->offset[1]->is_sensitive());
    EXPECT_TRUE(osc_view()->find_zero[1]->is_sensitive());
    EXPECT_TRUE(osc_view()->hide[1]->is_sensitive());
    EXPECT_FALSE(osc_view()->vdiv[0]->is_sensitive());
    Gtk::Widget* frame = osc_view()->hide_frame[1];
    // This pixel sits two pixels in from the frame's lower right corner, where the trace colour
    // shows only while the trace is attached.
    const int fx = frame->get_allocated_width() - 2, fy = frame->get_allocated_height() - 2;
    EXPECT_EQ(screen_pixel(frame, fx, fy), trace_colors[1]);
    // Passing 0 as the second argument detaches trace 1, so its row goes insensitive and the frame
    // loses its colour.
    osc_set_trace(1, 0, 0, 1, 1000, 20.0, 0.0, 1.0);
    osc_tick();
    settle();
    EXPECT_FALSE(osc_view()->vdiv[1]->is_sensitive());
    EXPECT_NE(screen_pixel(frame, fx, fy), trace_colors[1]);
}

// Enter and a focus change both commit the typed text, each clamped to ±10000.
TEST_F(osc_view_test, offset_text_typed_and_stepped) {
    build("");
    attach(0);
    type_into(osc_view()->offset[0], "12345");
    xdotool("key Return");
    EXPECT_EQ(osc_view()->offset[0]->get_text(), "10000");
    EXPECT_DOUBLE_EQ(osc_live[0].offset, 10.0);
    type_into(osc_view()->offset[0], "-99999");
    xdotool("key Tab");  // the focus leaves the text
    EXPECT_EQ(osc_view()->offset[0]->get_text(), "-10000");
    EXPECT_DOUBLE_EQ(osc_live[0].offset, -10.0);
    // One click on the up panel adds the step of the current V/div: 20 at 2 V gives -9980 (-9.98
    // V), and after switching to 0.5 V the step is 5, giving -9975.
    click_spin_panel(osc_view()->offset[0], true);
    EXPECT_EQ(osc_view()->offset[0]->get_text(), "-9980") << "a hundredth of 2 V";
    EXPECT_DOUBLE_EQ(osc_live[0].offset, -9.98);
    osc_view()->vdiv[0]->set_active(2);  // "0.5 V"
    EXPECT_EQ(osc_live[0].vdiv, 0.5);
    click_spin_panel(osc_view()->offset[0], true);
    EXPECT_EQ(osc_view()->offset[0]->get_text(), "-9975");
    type_into(osc_view()->offset[0], "abc");
    xdotool("key Return");
    EXPECT_EQ(osc_view()->offset[0]->get_text(), "0") << "no number reads as 0";
    EXPECT_EQ(osc_live[0].offset, 0.0);
}

// Enter applies a typed position at once, so the plot moves without a tick.
TEST_F(osc_view_test, position_typed_moves_the_plot_and_steps_by_a_tenth) {
    build("");
    type_into(osc_view()->position, "3.5");
    xdotool("key Return");
    EXPECT_EQ(osc_plot.x.min, -13.5) << "at once";
    EXPECT_EQ(osc_state.position_req, 3.5f);
    // The mask refuses "12", so the second key is dropped and "1" stays.
    type_into(osc_view()->position, "12");
    EXPECT_EQ(osc_view()->position->get_text(), "1") << "12 divisions cannot be typed";
    type_into(osc_view()->position, "-");
    xdotool("key Return");
    EXPECT_EQ(osc_view()->position->get_text(), "0");
    // Panel clicks only request positions, so the plot returns to -10 only at the tick that
    // follows.
    for (int k = 0; k < 5; ++k) click_spin_panel(osc_view()->position, true);
    EXPECT_EQ(osc_view()->position->get_text(), "0.5");
    EXPECT_EQ(osc_state.position_req, 0.5f);
    for (int k = 0; k < 5; ++k) click_spin_panel(osc_view()->position, false);
    EXPECT_EQ(osc_view()->position->get_text(), "0");
    osc_tick();
    EXPECT_EQ(osc_plot.x.min, -10.0);
}

// Combo index 1 is Ch.1 (source 0) and index 5 is Ext. (source 4); the level accepts 250 and
// stores 0.25 V.
TEST_F(osc_view_test, trigger_source_level_and_edge) {
    build("", true);
    osc_view()->source->set_active(1);  // "Ch.1"
    EXPECT_EQ(trigger_state.source, 0);
    EXPECT_TRUE(osc_view()->level->is_sensitive());
    EXPECT_TRUE(osc_view()->edge->is_sensitive());
    type_into(osc_view()->level, "250");
    xdotool("key Return");
    EXPECT_DOUBLE_EQ(trigger_state.level, 0.25);
    osc_view()->source->set_active(5);  // "Ext."
    EXPECT_EQ(trigger_state.source, 4);
    EXPECT_FALSE(osc_view()->level->is_sensitive());
    EXPECT_TRUE(osc_view()->edge->is_sensitive());

    auto image = dynamic_cast<Gtk::Image*>(osc_view()->edge->get_image())->get_pixbuf();
    uint8_t rising[EDGE_ICON_SIZE * EDGE_ICON_SIZE], falling[EDGE_ICON_SIZE * EDGE_ICON_SIZE];
    osc_edge_pixels(false, rising);
    osc_edge_pixels(true, falling);
    // Compares the button's RGBA pixbuf with an icon index: the alpha byte (offset 3 of 4 per
    // pixel) must be 255 exactly where the index is nonzero.
    auto shows = [&](const uint8_t* index) {
        auto pb = dynamic_cast<Gtk::Image*>(osc_view()->edge->get_image())->get_pixbuf();
        for (int y = 0; y < EDGE_ICON_SIZE; ++y)
            for (int x = 0; x < EDGE_ICON_SIZE; ++x)
                if ((pb->get_pixels()[y * pb->get_rowstride() + x * 4 + 3] == 255) != (index[y * EDGE_ICON_SIZE + x] == 0))
                    return false;
        return true;
    };
    ASSERT_TRUE(image);
    EXPECT_TRUE(shows(rising));
    click_widget(osc_view()->edge);
    EXPECT_EQ(trigger_state.edge, 1) << "pressed: falling";
    EXPECT_TRUE(shows(falling));
    click_widget(osc_view()->edge);
    EXPECT_EQ(trigger_state.edge, 0);
    EXPECT_TRUE(shows(rising));

    osc_view()->source->set_active(0);  // "auto"
    EXPECT_FALSE(osc_view()->level->is_sensitive());
    EXPECT_FALSE(osc_view()->edge->is_sensitive());
}

// Base -8 and gain 1e-6 with mean code 8388608 give a mean of 0.388608 V, so the click sets that
// offset exactly negated and shows -388 mV.
TEST_F(osc_view_test, find_zero_and_hide_by_click) {
    build("");
    attach(0, -8.0, 1e-6);
    osc_live[0].mean_code = 8388608;
    click_widget(osc_view()->find_zero[0]);
    EXPECT_EQ(osc_view()->offset[0]->get_text(), "-388");
    EXPECT_NEAR(osc_live[0].offset, -0.388608, 1e-12) << "exactly, not the count shown";
    click_widget(osc_view()->hide[0]);
    EXPECT_TRUE(osc_live[0].flags & TRACE_HIDDEN);
}

TEST_F(osc_view_test, drawn_capture_shows_in_the_plot_and_lights_the_lamp) {
    // Sample code 2048 at a gain of 1/1024 is 2 V, one division above centre at the preset 2
    // V/div.
    build("[osc_time]\ntimediv=9\n");  // 1 mS: 42 samples at 1 kHz
    attach(0, 0.0, 1.0 / 1024);
    for (int k = 0; k < 42; ++k) osc_add_sample(0, 2048, k * 0.001);  // 2 V: one division up
    osc_tick();
    settle();
    plot_widget* plot = osc_view()->plot;
    const int h = plot->get_allocated_height(), w = plot->get_allocated_width();
    // The vertical range -5 to 5 spans h - 1 pixels: the centre row is (h - 1) / 2, and one
    // division up is (h - 1) / 10 higher, so h = 241 gives row 120 - 24 = 96.
    const int row = (h - 1) / 2 - (h - 1) / 10;  // y = 1 of -5 .. 5
    EXPECT_EQ(screen_pixel(plot, w / 2 + 3, row), trace_colors[0]);
    EXPECT_EQ(screen_pixel(osc_view()->lamp, 2, 2), 0x00FF00u);
    // The lamp goes dark again after two ticks that bring no new samples.
    osc_tick();
    osc_tick();
    settle();
    EXPECT_EQ(screen_pixel(osc_view()->lamp, 2, 2), 0x000000u);
}

TEST_F(osc_view_test, saved_configuration_is_what_the_controls_show) {
    build("[osc_channel_3]\nmodule=2\nchannel=5\n");
    attach(0);
    // Combo indices are one below the saved numbers: vdiv index 13 saves attenuation 14, source
    // index 2 (Ch.2) saves 1, and timediv index 0 saves 1.
    osc_view()->vdiv[0]->set_active(13);  // "0.1 mV"
    type_into(osc_view()->offset[0], "-42");
    xdotool("key Return");
    osc_view()->source->set_active(2);
    type_into(osc_view()->level, "77");
    xdotool("key Return");
    osc_view()->timediv->set_active(0);
    // Saving also gives back the capture rings, which are then null.
    osc_save_config(config);
    EXPECT_EQ(scope().rings, nullptr) << "the rings are given back";
    ASSERT_EQ(config_save(config), 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // A fresh store reads the saved file back; the defaults 9 and 0 differ from the expected
    // values where it matters, so a missing key fails, and the file's text appears in the message
    // if it cannot be loaded.
    config_store* back = config_new(path);
    ASSERT_EQ(config_load(back), 0) << text.str();
    EXPECT_EQ(config_get_int(back, "osc_channel_1", "attenuation", 0), 14);
    EXPECT_EQ(config_get_int(back, "osc_channel_1", "offset", 0), -42);
    EXPECT_EQ(config_get_int(back, "osc_channel_1", "module", 9), 0);
    EXPECT_EQ(config_get_int(back, "osc_channel_1", "channel", 9), 0);
    // Channel 3 was stored with module 2 but never attached, so the save writes -1.
    EXPECT_EQ(config_get_int(back, "osc_channel_3", "module", 9), -1) << "not attached";
    EXPECT_EQ(config_get_int(back, "osc_trigger", "channel", 9), 1);
    EXPECT_EQ(config_get_int(back, "osc_trigger", "level", 0), 77);
    EXPECT_EQ(config_get_int(back, "osc_time", "timediv", 0), 1);
    config_free(back);
}

}  // namespace

// The tests run through gtk_test::main rather than gtest's default main.
int main(int argc, char** argv) { return gtk_test::main(argc, argv); }
