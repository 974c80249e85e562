// The read-only readout in a real window under a virtual display: it takes a text
// control's place without changing the layout, shows its text whole, and assistive
// technology reads it as a text, told of changes only, also after it is gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "gtk_test.h"
#include "widgets/readout.h"

using app::readout;
using gtk_test::run_until;

namespace {

constexpr const char* widest = "RMS: 1.23457e-05";

// A readout and a text control of the same width side by side in one window.
class readout_gui : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<Gtk::Window>();
        auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        text = Gtk::manage(new readout(int(std::string(widest).size())));
        entry = Gtk::manage(new Gtk::Entry());
        entry->set_width_chars(int(std::string(widest).size()));
        entry->set_editable(false);
        box->pack_start(*text, Gtk::PACK_SHRINK);
        box->pack_start(*entry, Gtk::PACK_SHRINK);
        box->set_halign(Gtk::ALIGN_START);
        window->add(*box);
        window->show_all();
        ASSERT_TRUE(run_until([this] { return text->get_mapped() && entry->get_mapped(); }));
        accessible = text->get_accessible()->gobj();
        changes = 0;
        g_signal_connect(accessible, "text-changed", G_CALLBACK(+[](AtkObject*, gint, gint, gpointer n) {
                             ++*static_cast<int*>(n);
                         }),
                         &changes);
    }
    void TearDown() override {
        window.reset();
        run_until([] { return !g_main_context_pending(nullptr); });
    }
    std::string accessible_text() {
        gchar* s = atk_text_get_text(ATK_TEXT(accessible), 0, -1);
        std::string out = s ? s : "(null)";
        g_free(s);
        return out;
    }

    std::unique_ptr<Gtk::Window> window;
    readout* text = nullptr;
    Gtk::Entry* entry = nullptr;
    AtkObject* accessible = nullptr;
    int changes = 0;
};

TEST_F(readout_gui, measures_as_the_text_control_it_replaces) {
    int rw = 0, rn = 0, ew = 0, en = 0;
    text->get_preferred_width(rw, rn);
    entry->get_preferred_width(ew, en);
    EXPECT_EQ(rw, ew);
    text->get_preferred_height(rw, rn);
    entry->get_preferred_height(ew, en);
    EXPECT_EQ(rw, ew);
}

TEST_F(readout_gui, shows_its_widest_text_whole) {
    text->set_text(widest);
    int w = 0, h = 0;
    text->layout()->get_pixel_size(w, h);
    const Gdk::Rectangle area = text->text_area();
    EXPECT_LE(w, area.get_width());
    EXPECT_LE(h, area.get_height());
    EXPECT_GE(area.get_x(), 0);
    EXPECT_LE(area.get_x() + area.get_width(), text->get_allocated_width());
}

TEST_F(readout_gui, reads_as_a_read_only_text) {
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_TEXT);
    AtkStateSet* states = atk_object_ref_state_set(accessible);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_READ_ONLY));
    EXPECT_FALSE(atk_state_set_contains_state(states, ATK_STATE_EDITABLE));
    g_object_unref(states);

    text->set_text("RMS: 0.707107");
    EXPECT_EQ(accessible_text(), "RMS: 0.707107");
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(accessible)), 13);
    EXPECT_EQ(atk_text_get_character_at_offset(ATK_TEXT(accessible), 5), gunichar('0'));
    gchar* part = atk_text_get_text(ATK_TEXT(accessible), 5, 8);
    EXPECT_STREQ(part, "0.7");
    g_free(part);
    EXPECT_EQ(atk_text_get_character_at_offset(ATK_TEXT(accessible), 13), gunichar(0)) << "past the end";
}

// Every character lies inside the readout on the screen, one after the other.
TEST_F(readout_gui, characters_lie_inside_it_on_the_screen) {
    text->set_text(widest);
    ASSERT_TRUE(run_until([] { return !g_main_context_pending(nullptr); }));
    int ox = 0, oy = 0;
    text->get_window()->get_origin(ox, oy);
    const Gtk::Allocation a = text->get_allocation();
    const int left = ox + a.get_x(), top = oy + a.get_y();
    int previous = left - 1;
    for (int i = 0; i < int(std::string(widest).size()); ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        atk_text_get_character_extents(ATK_TEXT(accessible), i, &x, &y, &w, &h, ATK_XY_SCREEN);
        EXPECT_GE(x, left) << i;
        EXPECT_LE(x + w, left + a.get_width()) << i;
        EXPECT_GE(y, top) << i;
        EXPECT_LE(y + h, top + a.get_height()) << i;
        EXPECT_GT(x, previous) << i;
        previous = x;
    }
}

// The text drawn from cached glyphs is the text the toolkit draws from its layout,
// pixel for pixel, for a new number as for the first.
TEST_F(readout_gui, draws_its_text_as_the_toolkit_lays_it_out) {
    const int w = text->get_allocated_width(), h = text->get_allocated_height();
    auto pixels_of = [&](const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& paint) {
        auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
        paint(Cairo::Context::create(image));
        image->flush();
        const unsigned char* p = image->get_data();
        return std::string(reinterpret_cast<const char*>(p), size_t(image->get_stride()) * size_t(h));
    };
    for (const char* shown : {"RMS: 0.707107", widest, "RMS: 2.12135"}) {
        text->set_text(shown);
        const std::string drawn = pixels_of([&](const Cairo::RefPtr<Cairo::Context>& cr) { gtk_widget_draw(GTK_WIDGET(text->gobj()), cr->cobj()); });
        const std::string laid_out = pixels_of([&](const Cairo::RefPtr<Cairo::Context>& cr) {
            auto style = text->get_style_context();
            style->render_background(cr, 0, 0, w, h);
            style->render_frame(cr, 0, 0, w, h);
            const Gdk::Rectangle area = text->text_area();
            cr->rectangle(area.get_x(), area.get_y(), area.get_width(), area.get_height());
            cr->clip();
            int x = 0, y = 0;
            text->layout_offsets(x, y);
            style->render_layout(cr, x, y, text->layout());
        });
        EXPECT_EQ(drawn, laid_out) << shown;
        EXPECT_NE(drawn, pixels_of([&](const Cairo::RefPtr<Cairo::Context>& cr) {
                      text->get_style_context()->render_background(cr, 0, 0, w, h);
                      text->get_style_context()->render_frame(cr, 0, 0, w, h);
                  })) << "no text drawn for " << shown;
    }
}

// A new text invalidates the text area alone, where it lies in the window: the frame
// stays, and a neighbour whose shadow reaches into the readout is not drawn again.
TEST_F(readout_gui, a_new_text_redraws_its_text_area_alone) {
    Gtk::Window own;
    auto* grid = Gtk::manage(new Gtk::Grid());
    auto* above = Gtk::manage(new Gtk::Label("Ch.1"));
    auto* shown = Gtk::manage(new readout(int(std::string(widest).size())));
    auto* beside = Gtk::manage(new Gtk::Button("Clear sum"));
    grid->set_margin_start(7);
    grid->attach(*above, 0, 0, 2, 1);
    grid->attach(*shown, 0, 1);
    grid->attach(*beside, 1, 1);
    own.add(*grid);
    own.show_all();
    ASSERT_TRUE(run_until([&] { return shown->get_mapped() && own.get_window(); }));
    GdkWindow* window = own.get_window()->gobj();
    auto take_update = [window] {
        run_until([] { return !g_main_context_pending(nullptr); });
        cairo_region_t* r = gdk_window_get_update_area(window);
        return r ? r : cairo_region_create();
    };
    cairo_region_destroy(take_update());

    shown->set_text("RMS: 2");
    cairo_region_t* update = gdk_window_get_update_area(window);
    ASSERT_NE(update, nullptr);
    const Gtk::Allocation at = shown->get_allocation();
    const Gdk::Rectangle area = shown->text_area();
    const cairo_rectangle_int_t expected{at.get_x() + area.get_x(), at.get_y() + area.get_y(), area.get_width(),
                                         area.get_height()};
    cairo_region_t* want = cairo_region_create_rectangle(&expected);
    EXPECT_TRUE(cairo_region_equal(update, want));
    EXPECT_GT(expected.x, 7);
    cairo_region_destroy(want);
    cairo_region_destroy(update);
}

// A changed text is told as a deletion and an insertion; the same text again is not
// a change, and nothing is redrawn for it.
TEST_F(readout_gui, tells_changes_only) {
    text->set_text("RMS: 1");
    EXPECT_EQ(changes, 2);
    text->set_text("RMS: 1");
    EXPECT_EQ(changes, 2);
    text->set_text("RMS: 2");
    EXPECT_EQ(changes, 4);
}

// Assistive technology may hold the accessible after the readout is gone: it answers
// "defunct" and an empty text.
TEST_F(readout_gui, its_accessible_outlives_it) {
    text->set_text("RMS: 1");
    g_object_ref(accessible);
    window.reset();
    run_until([] { return !g_main_context_pending(nullptr); });
    AtkStateSet* states = atk_object_ref_state_set(accessible);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
    g_object_unref(states);
    EXPECT_EQ(accessible_text(), "(null)");
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(accessible)), 0);
    int x = 1, y = 1, w = 1, h = 1;
    atk_text_get_character_extents(ATK_TEXT(accessible), 0, &x, &y, &w, &h, ATK_XY_SCREEN);
    EXPECT_EQ(w, 0);
    g_object_unref(accessible);
}

}  // namespace

int main(int argc, char** argv) { return gtk_test::main(argc, argv); }
