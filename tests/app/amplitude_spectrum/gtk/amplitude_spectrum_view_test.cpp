// The spectrum view's widgets in a real window under a virtual display: every control
// named for assistive technology, the controls reaching the view through GTK's own
// signals, and the rows following the data path (colours, activity, RMS text).
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/config.h"
#include "gtk_test.h"
#include "core/hooks.h"
#include "fft_fixture.h"
#include "amplitude_spectrum/gtk/amplitude_spectrum_view.h"
#include "amplitude_spectrum/amplitude_spectrum.h"
#include "widgets/readout.h"

using namespace app;
using namespace spectrum_test;

namespace {

using gtk_test::run_until;

// Depth-first search for the first widget whose accessible name equals `name`. The widget itself
// is checked before its children. Only containers are descended into, in get_children order.
// Returns null when nothing on the branch matches.
Gtk::Widget* find_named(Gtk::Widget* w, const std::string& name) {
    if (w->get_accessible() && w->get_accessible()->get_name() == name) return w;
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
        for (Gtk::Widget* child : c->get_children())
            if (Gtk::Widget* found = find_named(child, name)) return found;
    return nullptr;
}

// Each test gets a fresh configuration store and a view shown in a real window. Pixel reads and
// sensitivity checks only mean something once the view is mapped.
class spectrum_view_gui : public testing::Test {
protected:
    config_store* config = nullptr;
    void SetUp() override {
        config = config_new("");
        // Ch.2's hidden_sum is set before the view is created, so
        // toggles_and_button_record_requests can see its Hide sum toggle start active from the
        // configuration.
        config_set_int(config, "fft_channel_2", "hidden_sum", 1);
        spectrum_view_options o;
        o.setup = {.max_rate = 100000.0, .max_len = 65536, .db_ref = 140.0, .sync = 1, .config = config};
        o.px_per_10db = 12;
        view = spectrum_view_create(o);
        ASSERT_NE(view, nullptr);
        window = std::make_unique<Gtk::Window>();
        window->add(*view);
        window->show_all();
        // If the view never maps, the ASSERT stops SetUp and the test body does not run.
        ASSERT_TRUE(run_until([this] { return view->get_mapped(); }));
    }
    void TearDown() override {
        spectrum_save_config(nullptr);
        window.reset();
        // Pending main-loop events are drained before config_free. Anything queued by destroying
        // the window then runs while the store still exists.
        run_until([] { return !g_main_context_pending(nullptr); });
        config_free(config);
        config = nullptr;
    }
    template <class W>
    W* named(const std::string& name) {
        // EXPECT rather than ASSERT: a missing or wrongly typed widget is reported with its name,
        // and the caller gets null to check itself.
        auto* w = dynamic_cast<W*>(find_named(view, name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The colour of widget w's pixel at (x, y) as the screen shows it.
    uint32_t pixel(Gtk::Widget* w, int x, int y) {
        int wx = 0, wy = 0;
        // 0xFFFFFFFF marks a failed translation or capture. Real pixels pack into 24 bits (at most
        // 0xFFFFFF), so it never equals a colour.
        if (!w->translate_coordinates(*window, x, y, wx, wy)) return 0xFFFFFFFF;
        auto pb = Gdk::Pixbuf::create(window->get_window(), wx, wy, 1, 1);
        if (!pb) return 0xFFFFFFFF;
        const guint8* p = pb->get_pixels();
        // Packs the first three bytes as 0xRRGGBB. For example, 0x20, 0x40, 0x60 give 0x204060;
        // any fourth byte is ignored.
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }

    Gtk::Widget* view = nullptr;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(spectrum_view_gui, every_control_has_its_accessible_name) {
    for (int t = 1; t <= 4; ++t) {
        const std::string ch = "Ch." + std::to_string(t) + " ";
        named<Gtk::CheckButton>(ch + "Hide spectrum");
        named<Gtk::CheckButton>(ch + "Hide sum");
        named<readout>(ch + "RMS");
        named<Gtk::Button>(ch + "Clear sum");
    }
    named<Gtk::ComboBoxText>("FFT points");
    named<Gtk::ComboBoxText>("X offset");
    named<Gtk::DrawingArea>("Spectrum");
}

TEST_F(spectrum_view_gui, lists_offer_lengths_and_offsets_from_the_settings) {
    auto* points = named<Gtk::ComboBoxText>("FFT points");
    auto* offsets = named<Gtk::ComboBoxText>("X offset");
    ASSERT_TRUE(points && offsets);
    EXPECT_EQ(points->get_active_text(), "2K");
    EXPECT_EQ(offsets->get_active_text(), "0.1");
    // set_active fires the combo's changed signal, which is how the choice reaches spectrum_state.
    points->set_active(6);
    EXPECT_EQ(points->get_active_text(), "64K");
    EXPECT_EQ(spectrum_state.selected_points, 65536);
    offsets->set_active(4);
    EXPECT_EQ(offsets->get_active_text(), "1000");
    EXPECT_DOUBLE_EQ(spectrum_state.plot->x.min, 1000.0);
}

TEST_F(spectrum_view_gui, toggles_and_button_record_requests) {
    auto* hide_sum = named<Gtk::CheckButton>("Ch.2 Hide sum");
    auto* hide = named<Gtk::CheckButton>("Ch.3 Hide spectrum");
    auto* clear = named<Gtk::Button>("Ch.4 Clear sum");
    ASSERT_TRUE(hide_sum && hide && clear);
    EXPECT_TRUE(hide_sum->get_active()) << "from the configuration";
    // clicked() emits the same signals a user's click would. The panels are zero-based, so Ch.2 is
    // spectrum_panels[1], and its active toggle is turned off.
    hide_sum->clicked();
    hide->clicked();
    clear->clicked();
    EXPECT_EQ(spectrum_panels[1].flags & PANEL_HIDE_SUM, 0);
    EXPECT_EQ(spectrum_panels[2].flags & PANEL_HIDE, PANEL_HIDE);
    EXPECT_EQ(spectrum_panels[3].flags & PANEL_CLEAR_SUM, PANEL_CLEAR_SUM);
}

// Attached: the row is active, its toggle frames in the trace colour, its RMS shown.
TEST_F(spectrum_view_gui, row_follows_the_trace) {
    auto* hide = named<Gtk::CheckButton>("Ch.1 Hide spectrum");
    auto* rms = named<readout>("Ch.1 RMS");
    ASSERT_TRUE(hide && rms);
    Gtk::Widget* frame = hide->get_parent();
    EXPECT_FALSE(hide->is_sensitive());
    // Detached, the frame shows the window's background, as the row beside it does.
    Gtk::Widget* row = frame->get_parent();
    auto background = [&] { return pixel(row, 0, 0); };
    // Requiring a non-zero background waits until the row is painted. (1, 1) samples just inside
    // the frame.
    EXPECT_TRUE(run_until([&] { return background() != 0 && pixel(frame, 1, 1) == background(); }));

    put_trace(0, 100000.0, 10.0);
    spectrum_hooks.set_trace(0, spectrum_inputs[0].setup);
    // A sine of amplitude 2 with 64 whole periods over the block has an RMS of 2/√2 ≈ 1.41421,
    // hence the nine characters "RMS: 1.41".
    feed_sine(0, spectrum_inputs[0].fft_len, 64, 2.0);
    spectrum_hooks.tick(true);
    EXPECT_TRUE(hide->is_sensitive());
    EXPECT_EQ(rms->get_text().substr(0, 9), "RMS: 1.41");
    EXPECT_TRUE(run_until([&] { return pixel(frame, 1, 1) == trace_colors[0]; }));

    // A detached set-up followed by an inactive tick must make the row insensitive again and
    // return the frame to the background colour.
    spectrum_hooks.set_trace(0, trace_of(100000.0, 10.0, false));
    spectrum_hooks.tick(false);
    EXPECT_FALSE(hide->is_sensitive());
    EXPECT_TRUE(run_until([&] { return pixel(frame, 1, 1) == background(); }));
}

// A few microvolts read "RMS: 1.41421e-05": without its exponent it would be off by five
// decades.
TEST_F(spectrum_view_gui, rms_text_shows_a_small_value_with_its_exponent) {
    auto* rms = named<readout>("Ch.1 RMS");
    ASSERT_TRUE(rms);
    put_trace(0, 100000.0, 0.32);
    spectrum_hooks.set_trace(0, spectrum_inputs[0].setup);
    // With a span of 0.32 over 2^24 codes, one code is about 1.9e-8. Each peak of the 2e-5 sine
    // then lies about 1050 codes from centre, enough to keep its RMS near 1.41421e-05.
    feed_sine(0, spectrum_inputs[0].fft_len, 64, 2e-5);
    spectrum_hooks.tick(true);
    // Only the length is compared, so small rounding in the last digits still passes while a
    // missing exponent fails.
    ASSERT_EQ(rms->get_text().size(), std::string("RMS: 1.41421e-05").size()) << rms->get_text();
    // Draining the events lets the readout's layout take the new text before its width is
    // measured.
    run_until([] { return !g_main_context_pending(nullptr); });
    int width = 0, height = 0;
    rms->layout()->get_pixel_size(width, height);
    // The text's pixel width must fit the readout's text area, so the exponent is not clipped.
    EXPECT_LE(width, rms->text_area().get_width()) << rms->get_text();
}

TEST_F(spectrum_view_gui, widgets_gone_leave_the_data_path_alone) {
    // Destroying the window takes the view with it. The fixture's pointer is cleared so TearDown
    // and named never touch it.
    window.reset();
    view = nullptr;
    run_until([] { return !g_main_context_pending(nullptr); });
    EXPECT_EQ(spectrum_widgets.trace_row, nullptr);
    EXPECT_EQ(spectrum_widgets.rms_text, nullptr);
    put_trace(0, 100000.0, 10.0);
    spectrum_hooks.set_trace(0, spectrum_inputs[0].setup);
    feed_sine(0, spectrum_inputs[0].fft_len, 64, 2.0);
    spectrum_hooks.tick(true);  // no widget to reach
    // Even with no widgets left, the tick is expected to leave the block's sample count at 0.
    EXPECT_EQ(spectrum_inputs[0].count, 0);
}

}  // namespace

int main(int argc, char** argv) { return gtk_test::main(argc, argv); }
