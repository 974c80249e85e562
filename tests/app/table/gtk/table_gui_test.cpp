// The data table and the channel settings dialog in the running program, against
// rack_sim under a virtual display: cells read as assistive technology reads them, real
// pointer clicks, the dialog's controls driven through GTK, and an oscilloscope that
// only records what it is asked.
#include <gtest/gtest.h>

#include <atk/atk.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "channel_dialog/channel_dialog.h"
#include "channel_dialog/gtk/channel_dialog_widget.h"
#include "core/encodings.h"
#include "core/hooks.h"
#include "core/modules.h"
#include "core/traces.h"
#include "gui_script.h"
#include "rack_sim.h"
#include "sampling/rack_settings.h"
#include "sampling/samples.h"
#include "table/data_table.h"
#include "table/gtk/table_widget.h"

using namespace app;
using namespace gui_script;

namespace {

// ---- an oscilloscope that records -------------------------------------------------------

using scope_call = std::tuple<int, int, int, int>;  // trace, on, slot, channel
// Set only while ChannelDialogByClicks runs its program, so that script steps, which are
// captureless lambdas, can read the simulator's counters. It is null at all other times.
rack_sim::server* sim_server = nullptr;
// Each call the program makes to osc_set_trace, in order. install_scope empties it at every SetUp,
// so a test sees only its own calls.
std::vector<scope_call> scope_calls;

// Four traces whose set-ups are recorded, with the sources the trace registry holds.
void install_scope() {
    // Cleared first, so calls left from an earlier test cannot satisfy this test's expectations.
    scope_calls.clear();
    // The registry is reset before the count is set, so all four traces start with no source.
    traces_for_tests() = {};
    set_trace_count(4);
    // The recorder reads slot and channel from the registry at the moment of the call. A set-up
    // therefore records its new source only if the registry was updated before osc_set_trace was
    // called. On is stored as 0 or 1, so tuples compare exactly.
    parts.osc_set_trace = [](int trace, const trace_setup& s) {
        // A call for a trace outside 0 to 3 returns before the registry lookup and is not
        // recorded.
        if (trace < 0 || trace >= 4) return;
        const trace_source& t = traces().traces[trace];
        scope_calls.emplace_back(trace, s.on ? 1 : 0, t.slot, t.channel);
    };
}

// ---- reading the table -----------------------------------------------------------------

int row_of_slot(int slot) {
    // line_count includes the header line, so data rows run from 0 to line_count - 2, and row_slot
    // maps each row to its slot. With line_count 8, rows 0 to 6 are searched. A slot with no line,
    // such as an empty one, gives -1.
    for (int r = 0; r < data_table().line_count - 1; ++r)
        if (data_table().row_slot[r] == slot) return r;
    return -1;
}

// The tree view's accessible, used through the AtkTable interface. No reference is taken here, so
// callers must not unref it.
AtkTable* atk_table() { return ATK_TABLE(table_view()->get_accessible()->gobj()); }

std::string atk_name(AtkObject* o) {
    // A null object and an object with no name both read as the empty string.
    const char* n = o ? atk_object_get_name(o) : nullptr;
    return n ? n : "";
}

// The text of the cell of a module channel (column 0 is the slot), as assistive
// technology reads it.
std::string cell_text(int slot, int table_column) {
    // atk_table_ref_at hands back a reference that this function owns, so it is released once the
    // name has been copied into the string. A null cell reads as empty.
    AtkObject* cell = atk_table_ref_at(atk_table(), row_of_slot(slot), table_column);
    std::string s = atk_name(cell);
    if (cell) g_object_unref(cell);
    return s;
}
// Table column 0 holds the slot label, so channel n sits in table column n + 1.
std::string channel_text(int slot, int channel) { return cell_text(slot, channel + 1); }

// What assistive technology reads of a cell's look: its text attributes ("fg-color",
// "bg-color", "underline", ...), the run's over the defaults.
std::map<std::string, std::string> cell_attributes(int slot, int table_column) {
    // A cell that is missing or has no text interface gives an empty map.
    std::map<std::string, std::string> out;
    AtkObject* cell = atk_table_ref_at(atk_table(), row_of_slot(slot), table_column);
    if (!cell) return out;
    if (ATK_IS_TEXT(cell)) {
        // The defaults are read first and the attributes of the run at offset 0 second, so where
        // both name an attribute, the run's value overwrites the default's. The lambda is called
        // at once; the run's start and end are not used.
        for (AtkAttributeSet* set : {atk_text_get_default_attributes(ATK_TEXT(cell)), [&] {
                 int start = 0, end = 0;
                 return atk_text_get_run_attributes(ATK_TEXT(cell), 0, &start, &end);
             }()}) {
            for (GSList* l = set; l; l = l->next) {
                auto* a = static_cast<AtkAttribute*>(l->data);
                out[a->name] = a->value;
            }
            // Each set is freed as soon as it has been copied, including the defaults.
            atk_attribute_set_free(set);
        }
    }
    g_object_unref(cell);
    return out;
}

// The pixels of a cell as the screen shows them: how many have exactly this colour,
// and how many are near it (each channel within 0x30).
struct cell_pixels {
    // The number of pixels captured; pixels_of sets it to the size of pixels.
    int total = 0;
    // A pixel counts when each of red, green and blue differs from rgb by at most tolerance; 0
    // asks for an exact match. For example, 0xD85050 against 0xE04040 with tolerance 0x30 differs
    // by 8, 16 and 16, so it counts.
    int count(uint32_t rgb, int tolerance = 0) const {
        int n = 0;
        for (uint32_t p : pixels) {
            bool near = true;
            // The shifts 16, 8 and 0 take the red, green and blue bytes of the packed 0xRRGGBB
            // values.
            for (int shift : {16, 8, 0}) near &= std::abs(int(p >> shift & 0xFF) - int(rgb >> shift & 0xFF)) <= tolerance;
            n += near;
        }
        return n;
    }
    std::vector<uint32_t> pixels;
};

// Gives NaN when the text does not begin with a number, as with "----" or " ". strtod stops at the
// first character it cannot use, so "10 V" gives 10.
double channel_value(int slot, int channel) {
    const std::string t = channel_text(slot, channel);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // A failed parse leaves end at the start of the string.
    return end == t.c_str() ? NAN : v;
}

// A value cell's rectangle in tree coordinates (line from 2, column from 1).
Gdk::Rectangle cell_area(int line, int column) {
    Gtk::TreeView* tree = table_view();
    Gdk::Rectangle a;
    tree->get_background_area(Gtk::TreePath(std::to_string(line - 2)), *tree->get_column(column - 1), a);
    int tx = 0, ty = 0;
    // The background area is in bin-window coordinates. It is converted to tree coordinates so it
    // can be compared with get_visible_rect, which uses tree coordinates.
    tree->convert_bin_window_to_tree_coords(a.get_x(), a.get_y(), tx, ty);
    return Gdk::Rectangle(tx, ty, a.get_width(), a.get_height());
}

// The same cell mapping as cell_area, but the bin-window coordinates are kept because the snapshot
// is taken from the bin window.
cell_pixels pixels_of(int line, int column) {
    Gtk::TreeView* tree = table_view();
    Gdk::Rectangle a;
    tree->get_background_area(Gtk::TreePath(std::to_string(line - 2)), *tree->get_column(column - 1), a);
    cell_pixels out;
    // Inside the grid lines drawn after every cell.
    auto shot = Gdk::Pixbuf::create(tree->get_bin_window(), a.get_x() + 1, a.get_y() + 1, a.get_width() - 3,
                                    a.get_height() - 3);
    // A failed snapshot gives no pixels and a total of 0.
    if (!shot) return out;
    // Rows are stride bytes apart and each pixel has n channels. Only the first three (red, green,
    // blue) are read, so any alpha is ignored.
    const int n = shot->get_n_channels(), stride = shot->get_rowstride();
    const guint8* data = shot->get_pixels();
    for (int y = 0; y < shot->get_height(); ++y)
        for (int x = 0; x < shot->get_width(); ++x) {
            const guint8* p = data + y * stride + x * n;
            // Packed as 0xRRGGBB to match the colours passed to count.
            out.pixels.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    out.total = int(out.pixels.size());
    return out;
}

// A cell's pixels kept from one step of a script to a later one.
std::vector<uint32_t>& data_mode_cell() {
    // A function-local static, so captureless script steps can hand pixels from one step to a
    // later one.
    static std::vector<uint32_t> kept;
    return kept;
}

// Whether GTK shows any of the cell.
bool cell_visible(int line, int column) {
    Gdk::Rectangle view;
    table_view()->get_visible_rect(view);
    // The two rectangles overlap when they do on both axes. The comparisons are strict, so a cell
    // that only touches the edge of the view counts as hidden.
    const Gdk::Rectangle c = cell_area(line, column);
    return c.get_x() < view.get_x() + view.get_width() && view.get_x() < c.get_x() + c.get_width() &&
           c.get_y() < view.get_y() + view.get_height() && view.get_y() < c.get_y() + c.get_height();
}

void click_cell(int line, int column, int button = 1) {
    Gtk::TreeView* tree = table_view();
    Gdk::Rectangle a;
    // The cell is found as in cell_area.
    tree->get_background_area(Gtk::TreePath(std::to_string(line - 2)), *tree->get_column(column - 1), a);
    int ox = 0, oy = 0;
    // The click lands in the middle of the cell, in screen coordinates: the bin window's screen
    // origin plus the cell's background area. Button 1 is the left button; ChannelDialogByClicks
    // uses 3 for the right one.
    tree->get_bin_window()->get_origin(ox, oy);
    click_screen(ox + a.get_x() + a.get_width() / 2, oy + a.get_y() + a.get_height() / 2, button);
}

void click_header(int column) {
    // A header is a button in its own window, so the button's allocation is added to that window's
    // screen origin rather than the bin window's.
    Gtk::Button* b = table_view()->get_column(column - 1)->get_button();
    int ox = 0, oy = 0;
    b->get_window()->get_origin(ox, oy);
    const Gtk::Allocation a = b->get_allocation();
    click_screen(ox + a.get_x() + a.get_width() / 2, oy + a.get_y() + a.get_height() / 2);
}

// Active channels of the present modules: line and column of each value cell.
std::vector<std::pair<int, int>> active_cells() {
    // Lines run from 2 to line_count inclusive, and channel ch is column ch + 2. Channels at or
    // beyond n_channels are left out, so cells that show " " are not included.
    std::vector<std::pair<int, int>> cells;
    for (int l = 2; l <= data_table().line_count; ++l) {
        // rack_modules is indexed by slot, and row_slot maps the line's row to it.
        const rack_module& m = rack_modules[data_table().row_slot[l - 2]];
        for (int ch = 0; ch < m.n_channels; ++ch) cells.emplace_back(l, ch + 2);
    }
    return cells;
}
channel_entry& acc_of(int line, int column) {
    // The accumulator behind a value cell: line L is row L - 2, and column C is channel C - 2 of
    // that row's slot.
    return sampling_for_tests().channel_acc[data_table().row_slot[line - 2]].channels[column - 2];
}

// True once every active channel has at least one sample accumulated. The first test waits on this
// before checking which cells a repaint empties.
bool samples_everywhere() {
    for (auto [l, c] : active_cells())
        if (acc_of(l, c).count == 0) return false;
    return true;
}

// Null when the parameter has no control or its control is of another widget type.
template <class W>
W* control(int param) {
    return dynamic_cast<W*>(channel_dialog_control(param));
}

// Each test starts with the recording oscilloscope installed and the table in data mode.
struct table_gui : gui_fixture {
    void SetUp() override {
        gui_fixture::SetUp();
        install_scope();
        data_table_for_tests().table_mode = table_mode_t::data;
    }
    void TearDown() override {
        // The hook and the trace count are cleared, so no test inherits the recorder from another.
        parts.osc_set_trace = nullptr;
        set_trace_count(0);
        gui_fixture::TearDown();
    }
};

// ---- the table ---------------------------------------------------------------------------

TEST_F(table_gui, TableShowsTheRackAndFormatsOnlyWhatIsInView) {
    // Slot 0 is given fixed DC levels of 1.0 + 0.5 × ch, so channel 7, for example, should settle
    // at 4.5.
    rack_sim::config cfg = sim_config("127.0.5.2");
    cfg.slots[0].revision = 3;  // scans its channels in order
    cfg.slots[0].custom_signals = true;
    for (int ch = 0; ch < 16; ++ch) cfg.slots[0].signals[size_t(ch)].dc = 1.0 + 0.5 * ch;
    rack_sim::server sim;
    std::string error;
    ASSERT_TRUE(sim.start(cfg, &error)) << error;
    // The [module_0] section gives slot 0 type 10 and save=1.
    write_config("[server]\nip=127.0.5.2\n[module_0]\ntype=10\nsave=1\n");
    script_for_run = [](int) {
        return std::vector<step>{
            wait_for("table shown", [] { return win() && table_view() && table_view()->get_mapped(); }),
            pause("first layout", 300),
            act("layout and headers",
                [] {
                    EXPECT_EQ(data_table().channel_columns, 32);  // type 10 and 15 modules
                    EXPECT_EQ(data_table().scroll, 1);
                    // Eight lines: the header plus one line for each of seven modules.
                    EXPECT_EQ(data_table().line_count, 8);
                    AtkTable* t = atk_table();
                    // The accessible counts only data rows (line_count minus the header) and 33
                    // columns (the slot label plus 32 channels).
                    EXPECT_EQ(atk_table_get_n_rows(t), 7);
                    EXPECT_EQ(atk_table_get_n_columns(t), 33);
                    EXPECT_EQ(atk_name(atk_table_get_column_header(t, 0)), "Slot");
                    EXPECT_EQ(atk_name(atk_table_get_column_header(t, 1)), "0");
                    EXPECT_EQ(atk_name(atk_table_get_column_header(t, 32)), "31");
                    // Row header 2 reads "2" but row header 6 reads "7". There is no line for slot
                    // 6, so the rows after it are shifted by one slot.
                    EXPECT_EQ(atk_name(atk_table_get_row_header(t, 2)), "2");
                    EXPECT_EQ(atk_name(atk_table_get_row_header(t, 6)), "7");
                    EXPECT_EQ(atk_name(table_view()->get_accessible()->gobj()), "Data table");
                    // Every line and column as the layout gives it.
                    for (int l = 2; l <= data_table().line_count; ++l)
                        EXPECT_EQ(cell_area(l, 2).get_height(), data_table().line_height) << "line " << l;
                    // Table columns are 1-based here, so 33 covers the slot label and all 32
                    // channel columns.
                    for (int c = 1; c <= 33; ++c)
                        EXPECT_EQ(cell_area(2, c).get_width(), table_column_width(c)) << "column " << c;
                    int hx = 0, header_height = 0;
                    // Where bin-window origin (0, 0) falls in widget coordinates: its y is the
                    // height of the header line above it.
                    table_view()->convert_bin_window_to_widget_coords(0, 0, hx, header_height);
                    EXPECT_EQ(header_height, data_table().line_height) << "the header line";
                    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(table_view()->get_parent());
                    ASSERT_NE(scroller, nullptr);
                    EXPECT_TRUE(scroller->get_hscrollbar()->get_visible());
                    // Before sampling starts a value cell shows "----"; a column past the module's
                    // channels shows " ".
                    EXPECT_EQ(channel_text(0, 0), "----");
                    EXPECT_EQ(channel_text(3, 4), " ") << "beyond the active channels";
                    EXPECT_EQ(row_of_slot(6), -1) << "no line for the empty slot";
                }),
            act("start", [] { win()->start_stop_button.get()->clicked(); }),
            wait_for("means of the signals",
                     [] {
                         for (int ch = 0; ch < 8; ++ch)
                             if (!(std::fabs(channel_value(0, ch) - (1.0 + 0.5 * ch)) < 0.005)) return false;
                         return true;
                     }),
            act("scrolled past the first channels",
                [] { table_view()->get_hadjustment()->set_value(21 + 10 * table_column_width(2)); }),
            wait_for("samples in every channel", [] { return samples_everywhere(); }),
            act("a repaint consumes exactly the cells in view",
                [] {
                    // A repaint takes the samples of every cell in view, so afterwards a count of
                    // zero must match visibility exactly, and some cells must be on each side.
                    table_repaint();
                    int shown = 0, hidden = 0;
                    for (auto [l, c] : active_cells()) {
                        const bool visible = cell_visible(l, c);
                        (visible ? shown : hidden) += 1;
                        EXPECT_EQ(acc_of(l, c).count == 0, visible) << "line " << l << " column " << c;
                    }
                    EXPECT_GT(shown, 0);
                    EXPECT_GT(hidden, 0);
                    // What comes into view is formatted as it comes; what stays out is not.
                    std::vector<std::pair<int, int>> unseen;
                    // Each cell out of view gets a marker text in the model. Only cells formatted
                    // afterwards lose it.
                    for (int l = 2; l <= data_table().line_count; ++l)
                        for (int c = 1; c <= 33; ++c)
                            if (!cell_visible(l, c)) {
                                table_view()->get_model()->children()[size_t(l - 2)].set_value(
                                    c - 1, Glib::ustring("unseen"));
                                unseen.emplace_back(l, c);
                            }
                    // Scrolling back to the start and pumping events should format the cells that
                    // come into view, replacing their marker, while cells still out of view keep
                    // it.
                    table_view()->get_hadjustment()->set_value(0);
                    pump();
                    int revealed = 0;
                    for (auto [l, c] : unseen) {
                        Glib::ustring text;
                        table_view()->get_model()->children()[size_t(l - 2)].get_value(c - 1, text);
                        EXPECT_EQ(text == "unseen", !cell_visible(l, c)) << "line " << l << " column " << c;
                        revealed += cell_visible(l, c);
                    }
                    EXPECT_GT(revealed, 0);
                }),
            act("max mode",
                [] {
                    // The first value cell's pixels are kept in data mode, so the later step can
                    // confirm that the cell was drawn again in max mode.
                    data_mode_cell() = pixels_of(2, 2).pixels;
                    // Entry 1 of the mode list is max mode, which the next wait detects by the
                    // full-scale text "10 V".
                    win()->table_mode_list->set_active(1);
                }),
            wait_for("full scales", [] { return channel_text(0, 0) == "10 V"; }),
            pause("the table drawn again", 400),
            act("full scale of each module",
                [] {
                    EXPECT_NE(pixels_of(2, 2).pixels, data_mode_cell()) << "a changed text is drawn again";
                    EXPECT_EQ(channel_text(1, 1), "10 V");   // type 17
                    EXPECT_EQ(channel_text(2, 0), "35 mV");  // bridge
                    EXPECT_EQ(channel_text(3, 0), "3.33 V");  // type 34, -1.666 to 3.334 V
                    save_screenshot("data_table_max.png");
                    // Sampling is stopped before the window closes; closing ends run_program.
                    win()->start_stop_button.get()->clicked();
                    win()->close();
                }),
        };
    };
    std::string out;
    // run_program plays the script and gives the program's exit code, which must be 0.
    EXPECT_EQ(run_program({}, &out), 0);
    sim.stop();
}

TEST_F(table_gui, ColumnsAndLinesFollowTheWindow) {
    // Every slot except 3 and 4 is emptied, so the table has two module lines.
    rack_sim::config cfg = sim_config("127.0.5.3");
    for (int s = 0; s < rack_sim::SLOTS; ++s)
        if (s != 3 && s != 4) cfg.slots[size_t(s)] = rack_sim::slot_spec{};  // 4 and 8 channels
    rack_sim::server sim;
    std::string error;
    ASSERT_TRUE(sim.start(cfg, &error)) << error;
    write_config("[server]\nip=127.0.5.3\n");
    // Static so the captureless script steps can share the natural sizes and the first window
    // size.
    static int natural_column = 0, natural_line = 0, w0 = 0, h0 = 0;
    script_for_run = [](int) {
        return std::vector<step>{
            wait_for("table shown", [] { return win() && table_view() && table_view()->get_mapped(); }),
            pause("first layout", 300),
            act("natural size",
                [] {
                    // With only two modules and natural widths, no horizontal scrolling is needed.
                    EXPECT_EQ(data_table().scroll, 0);
                    natural_column = cell_area(2, 2).get_width();
                    natural_line = cell_area(2, 2).get_height();
                    EXPECT_EQ(natural_column, 9 * int(data_table().char_width));
                    win()->get_size(w0, h0);
                    win()->resize(w0 + 400, h0 + 150);
                }),
            wait_for("stretched", [] { return cell_area(2, 2).get_width() > natural_column; }),
            act("every column in proportion, taller lines",
                [] {
                    // The width comes from the box that holds the scroller.
                    const int box_w = table_view()->get_parent()->get_parent()->get_allocated_width();
                    // After hmargin, the width is split into 75 character units: 9 for each of the
                    // 8 value columns and 3 for the slot column. For example, a width of 1515 with
                    // a margin of 15 gives cw = 20, so the slot column is 60 and each value column
                    // is 180, with fractions truncated.
                    const double cw = double(box_w - data_table().hmargin) / (9 * 8 + 3);
                    EXPECT_EQ(cell_area(2, 1).get_width(), int(3 * cw));
                    EXPECT_EQ(cell_area(2, 2).get_width(), int(9 * cw));
                    EXPECT_EQ(cell_area(3, 9).get_width(), int(9 * cw));
                    // Only the first line takes the extra height; the next line keeps line_height.
                    EXPECT_GT(cell_area(2, 2).get_height(), natural_line);
                    EXPECT_EQ(cell_area(3, 2).get_height(), data_table().line_height);
                    // Back to the first size, which should restore the natural widths.
                    win()->resize(w0, h0);
                }),
            wait_for("back to the natural widths", [] { return cell_area(2, 2).get_width() == natural_column; }),
            act("lines back, close",
                [] {
                    EXPECT_EQ(cell_area(2, 1).get_width(), 3 * int(data_table().char_width));
                    win()->close();
                }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
    sim.stop();
}

TEST_F(table_gui, WithoutModulesOnlyTheHeaderLine) {
    // No simulator is started, and every module is zeroed, so the table has no module lines.
    write_config("[server]\nip=127.0.5.9\n");  // nothing serves there
    std::memset(rack_modules, 0, sizeof rack_modules);
    script_for_run = [](int) {
        return std::vector<step>{
            wait_for("table shown", [] { return win() && table_view() && table_view()->get_mapped(); }),
            pause("ticks", 400),
            act("one line, one column",
                [] {
                    // With no modules, autobalance_count stays -1.
                    EXPECT_EQ(rack_settings().autobalance_count, -1);
                    // Only the header line: no data rows, and only the slot column.
                    EXPECT_EQ(data_table().line_count, 1);
                    EXPECT_EQ(atk_table_get_n_rows(atk_table()), 0);
                    EXPECT_EQ(atk_table_get_n_columns(atk_table()), 1);
                    EXPECT_GT(table_view()->get_allocated_height(), 0);
                    // A repaint with no data lines must complete without trouble before the window
                    // closes.
                    table_repaint();
                    win()->close();
                }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
}

// A screen reader read the column and row headers; the table's accessible still goes
// with its window, and does not stay behind, defunct, for clients to find after a
// restart (with every header's accessible, a run's worth of objects each time).
TEST_F(table_gui, TheTableAccessibleGoesWithItsWindow) {
    rack_sim::server sim;
    std::string error;
    ASSERT_TRUE(sim.start(sim_config("127.0.17.21"), &error)) << error;
    write_config("[server]\nip=127.0.17.21\n");
    // Static so the captureless lambda can set it; it is reset because a static outlives a single
    // test.
    static bool finalized = false;
    finalized = false;
    script_for_run = [](int) {
        return std::vector<step>{
            wait_for("table shown", [] { return win() && table_view() && table_view()->get_mapped(); }),
            act("headers read, close",
                [] {
                    // The weak reference fires when the accessible is finalized. It is registered
                    // before the headers are read, so their reading is part of what must be let
                    // go.
                    g_object_weak_ref(G_OBJECT(atk_table()), [](gpointer, GObject*) { finalized = true; }, nullptr);
                    for (int r = 0; r < atk_table_get_n_rows(atk_table()); ++r)
                        EXPECT_NE(atk_table_get_row_header(atk_table(), r), nullptr) << "row " << r;
                    EXPECT_EQ(atk_name(atk_table_get_column_header(atk_table(), 0)), "Slot");
                    win()->close();
                }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
    // Checked after run_program returns, once the window has gone.
    EXPECT_TRUE(finalized);
    sim.stop();
}

// Keys as the user presses them, through the X server, to the window under the pointer.
void press(const std::string& keys) {
    Gtk::TreeView* tree = table_view();
    int x = 0, y = 0;
    tree->get_window()->get_origin(x, y);
    // The pointer is moved 5 pixels inside the tree's window, so the keys, sent through xdotool,
    // reach that window.
    const std::string cmd = "xdotool mousemove " + std::to_string(x + 5) + " " + std::to_string(y + 5) + " key " + keys;
    // A non-zero exit status from the shell fails the step and reports the command line.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::pair<int, int> current_cell() {
    Gtk::TreeModel::Path path;
    Gtk::TreeViewColumn* column = nullptr;
    table_view()->get_cursor(path, column);
    // Without a cursor the result is {0, 0}.
    if (path.empty() || !column) return {0, 0};
    // Tree row r is line r + 2. The column is found by comparing pointers, giving a 1-based table
    // column, or 0 if none matches.
    for (int c = 1; c <= int(table_view()->get_columns().size()); ++c)
        if (table_view()->get_column(c - 1) == column) return {path[0] + 2, c};
    return {path[0] + 2, 0};
}

// A keyboard user: the table takes the keyboard on the first module's channel 0, the
// first Down goes to the next module and Enter opens that channel's dialog; Right
// moves along the line, Left never onto the slot's label. The current cell shows a
// frame while the keys are in use.
TEST_F(table_gui, KeysMoveTheCurrentCellAndEnterOpensItsDialog) {
    rack_sim::server sim;
    std::string error;
    ASSERT_TRUE(sim.start(sim_config("127.0.17.22"), &error)) << error;
    write_config("[server]\nip=127.0.17.22\n");
    // Static so the captureless hook can record into it, and cleared because statics outlive the
    // test.
    static std::vector<std::pair<int, int>> opened;
    opened.clear();
    script_for_run = [](int) {
        return std::vector<step>{
            wait_for("table shown", [] { return win() && table_view() && table_view()->get_mapped(); }),
            pause("first layout", 300),
            act("the table takes the keyboard; Down",
                [] {
                    // The dialog hook is swapped for a recorder, so Enter can be seen without a
                    // dialog opening.
                    parts.channel_dialog_open = [](int slot, int channel) { opened.emplace_back(slot, channel); };
                    table_view()->grab_focus();
                    EXPECT_EQ(current_cell(), std::make_pair(2, 2));
                    press("Down");
                }),
            wait_for("the second module's channel 0", [] { return current_cell() == std::make_pair(3, 2); }),
            act("Enter", [] { press("Return"); }),
            wait_for("its dialog", [] { return !opened.empty(); }),
            act("that channel's; Right, then Left twice",
                [] {
                    EXPECT_EQ(opened, (std::vector<std::pair<int, int>>{{data_table().row_slot[1], 0}}));
                    press("Right");
                }),
            wait_for("channel 1", [] { return current_cell() == std::make_pair(3, 3); }),
            pause("drawn", 200),
            act("framed, Left twice",
                [] {
                    // The frame: black over the cell's edge, which the plain cell beside it
                    // does not have.
                    const cell_pixels now = pixels_of(3, 3), beside = pixels_of(3, 4);
                    const Gdk::Rectangle a = cell_area(3, 3);
                    // The framed cell must show at least one cell-width plus one cell-height more
                    // near-black pixels than the plain cell beside it.
                    EXPECT_GE(now.count(0x000000, 0x30), beside.count(0x000000, 0x30) + a.get_width() + a.get_height());
                    press("Left Left");
                }),
            pause("keys handled", 300),
            act("not on the label; close",
                [] {
                    EXPECT_EQ(current_cell(), std::make_pair(3, 2));
                    parts.channel_dialog_open = channel_dialog_open;
                    win()->close();
                }),
        };
    };
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
    parts.channel_dialog_open = channel_dialog_open;
    sim.stop();
}

// ---- the channel settings dialog ------------------------------------------------------------

bool dialog_open() { return channel_dialog() && channel_dialog()->get_visible(); }

TEST_F(table_gui, ChannelDialogByClicks) {
    rack_sim::server sim;
    std::string error;
    ASSERT_TRUE(sim.start(sim_config("127.0.5.4"), &error)) << error;
    write_config("[server]\nip=127.0.5.4\n");
    static rack_module before;
    script_for_run = [](int) {
        const int slot0 = 2;  // the line of slot 0
        return std::vector<step>{
            wait_for("table shown", [] { return win() && table_view() && table_view()->get_mapped(); }),
            pause("first layout", 300),
            act("clicks that open nothing",
                [=] {
                    // Clicks on a header, on the slot label, with the right button, and on column
                    // 22 (channel 20, past slot 0's active channels) must all leave the dialog
                    // closed.
                    click_header(3);
                    click_cell(slot0, 1);  // the slot's label
                    click_cell(slot0, 3, 3);  // the right button
                    click_cell(slot0, 2 + 20);  // beyond the active channels
                }),
            pause("nothing opens", 300),
            act("no dialog", [] { EXPECT_FALSE(dialog_open()); }),
            act("click on channel 1", [=] {
                // A byte copy of slot 0's module, compared after Cancel.
                before = rack_modules[0];
                click_cell(slot0, 3);
            }),
            wait_for("dialog open", [] { return dialog_open(); }),
            act("every field edited, then Cancel",
                [] {
                    // The parameters that name each control in the dialog for slot 0, channel 1.
                    const channel_dialog_layout l = channel_dialog_lines(0, 1);
                    const char* names[] = {"Oscilloscope", "Save to file", "Channels", "Range", "Apply to all channels"};
                    const int params[] = {l.osc, l.save, l.channels, l.range, l.apply_all};
                    for (int i = 0; i < 5; ++i) {
                        Gtk::Widget* w = channel_dialog_control(params[i]);
                        ASSERT_NE(w, nullptr) << names[i];
                        EXPECT_EQ(std::string(w->get_accessible()->get_name()), names[i]);
                    }
                    EXPECT_EQ(channel_dialog()->get_title(), "");
                    EXPECT_EQ(control<Gtk::ComboBoxText>(l.channels)->get_active_text(), "16");
                    EXPECT_EQ(control<Gtk::ComboBoxText>(l.range)->get_active_text(), "\u00b110 V");
                    EXPECT_TRUE(control<Gtk::CheckButton>(l.osc)->get_sensitive());
                    control<Gtk::CheckButton>(l.osc)->clicked();
                    control<Gtk::CheckButton>(l.save)->clicked();
                    control<Gtk::ComboBoxText>(l.channels)->set_active(1);
                    control<Gtk::ComboBoxText>(l.range)->set_active(2);
                    control<Gtk::CheckButton>(l.apply_all)->clicked();
                    Gtk::Button* cancel = nullptr;
                    // The Cancel button is found by a depth-first walk through every container
                    // below the content area, matched by its label.
                    std::vector<Gtk::Widget*> pending{channel_dialog()->get_content_area()};
                    while (!pending.empty()) {
                        Gtk::Widget* w = pending.back();
                        pending.pop_back();
                        if (auto* b = dynamic_cast<Gtk::Button*>(w); b && b->get_label() == "Cancel") cancel = b;
                        if (auto* c = dynamic_cast<Gtk::Container*>(w))
                            for (Gtk::Widget* child : c->get_children()) pending.push_back(child);
                    }
                    ASSERT_NE(cancel, nullptr);
                    cancel->clicked();
                }),
            wait_for("dialog closed", [] { return !dialog_open(); }),
            act("nothing changed",
                [] {
                    // Cancel must leave the module unchanged byte for byte and set up no trace.
                    EXPECT_EQ(std::memcmp(&rack_modules[0], &before, sizeof before), 0);
                    EXPECT_TRUE(scope_calls.empty());
                }),
            act("click again", [] { click_cell(slot0, 3); }),
            wait_for("dialog open again", [] { return dialog_open(); }),
            act("range, trace and save mark, then Apply",
                [] {
                    const channel_dialog_layout l = channel_dialog_lines(0, 1);
                    control<Gtk::ComboBoxText>(l.range)->set_active(1);
                    control<Gtk::CheckButton>(l.osc)->clicked();
                    control<Gtk::CheckButton>(l.save)->clicked();
                    // The default widget is Apply, so activating it applies all three edits and
                    // closes the dialog.
                    channel_dialog()->get_default_widget()->activate();  // "Apply"
                }),
            wait_for("dialog closed", [] { return !dialog_open(); }),
            act("applied",
                [] {
                    EXPECT_EQ(rack_modules[0].channels[1].range, 1);
                    EXPECT_TRUE(channel_saved(rack_modules[0].channels[1].app_flags));
                    // Turning the oscilloscope on gives the channel trace 0, recorded as one call:
                    // trace 0 on, for slot 0, channel 1.
                    EXPECT_EQ(trace_of_channel(0, 1), 0);
                    // Bit 0 of the save mask stands for slot 0, now that one of its channels is
                    // saved.
                    EXPECT_EQ(save_module_mask() & 1u, 1u);
                    EXPECT_TRUE(win()->write_toggle->get_sensitive());
                    EXPECT_EQ(scope_calls, (std::vector<scope_call>{{0, 1, 0, 1}}));
                    EXPECT_TRUE(table_cell_style(2, 3).fill);
                }),
            pause("the table drawn again", 400),
            act("the traced, saved cell in the trace's colour with white underlined text; the plain one not",
                [] {
                    save_screenshot("data_table_traced.png");
                    // Channel 1 of slot 0 on trace 1 and saved; channel 0 neither.
                    std::map<std::string, std::string> traced = cell_attributes(0, 2), plain = cell_attributes(0, 1);
                    EXPECT_EQ(traced["bg-color"], "57568,16448,16448");  // 0xE04040
                    EXPECT_EQ(traced["fg-color"], "65535,65535,65535");
                    EXPECT_EQ(traced["underline"], "single");
                    EXPECT_NE(plain["bg-color"], "57568,16448,16448");
                    EXPECT_EQ(plain["fg-color"], "0,0,0");
                    EXPECT_EQ(plain["underline"], "none");
                    // pixels_of uses 1-based columns: column 3 is the traced cell, 2 the plain one
                    // and 1 the slot label.
                    const cell_pixels t = pixels_of(2, 3), p = pixels_of(2, 2), h = pixels_of(2, 1);
                    ASSERT_GT(t.total, 0);
                    EXPECT_GT(t.count(0xE04040), t.total / 2) << "filled with the trace colour";
                    EXPECT_GT(t.count(0xFFFFFF, 0x30), 0) << "white text";
                    EXPECT_EQ(t.count(0x000000, 0x30), 0) << "no black text";
                    EXPECT_GT(p.count(0xFFFFFF), p.total / 2) << "white background";
                    EXPECT_GT(p.count(0x000000, 0x30), 0) << "black text";
                    EXPECT_EQ(p.count(0xE04040, 0x30), 0);
                    EXPECT_GT(h.count(0xCFCFCF), h.total / 2) << "the slot's label cell";
                }),
            act("start", [] { win()->start_stop_button.get()->clicked(); }),
            act("the bridge's first cell activated as assistive technology does it",
                [=] {
                    // Row of slot 2, table column 1: the bridge's channel 0. The action is found
                    // by its name, "activate", not by a fixed index.
                    AtkObject* cell = atk_table_ref_at(atk_table(), row_of_slot(2), 1);
                    ASSERT_NE(cell, nullptr);
                    int activate = -1;
                    for (int i = 0; i < atk_action_get_n_actions(ATK_ACTION(cell)); ++i)
                        if (std::string(atk_action_get_name(ATK_ACTION(cell), i)) == "activate") activate = i;
                    ASSERT_GE(activate, 0);
                    atk_action_do_action(ATK_ACTION(cell), activate);
                    g_object_unref(cell);
                }),
            wait_for("bridge dialog open", [] { return dialog_open(); }),
            act("a potentiometer typed beyond its limit, Enter",
                [] {
                    const channel_dialog_layout l = channel_dialog_lines(2, 0);
                    auto* spin = control<Gtk::SpinButton>(l.potentiometer);
                    ASSERT_NE(spin, nullptr);
                    EXPECT_EQ(std::string(spin->get_accessible()->get_name()), "Potentiometer");
                    // While the rack runs the channel count stays, and its line says so.
                    auto* count = control<Gtk::ComboBoxText>(l.channels);
                    // The channel count is insensitive while the rack runs, and so is its mnemonic
                    // label.
                    EXPECT_FALSE(count->get_sensitive());
                    std::vector<Gtk::Widget*> labels = count->list_mnemonic_labels();
                    ASSERT_EQ(labels.size(), 1u);
                    EXPECT_FALSE(labels[0]->get_sensitive());
                    EXPECT_TRUE(spin->get_sensitive());
                    spin->set_text("300");
                    spin->activate();  // Enter presses the default button, Apply
                }),
            wait_for("bridge dialog closed", [] { return !dialog_open(); }),
            act("taken at the limit and sent to the rack",
                [] { EXPECT_EQ(rack_modules[2].channels[0].param, 250); }),
            wait_for("scan list with the new setting",
                     [] {
                         auto c = sim_server->get_counters();
                         for (uint16_t w : c.scan_list[2])
                             if ((w & 0x1F) == 0 && (w >> 8) == 250) return true;
                         return false;
                     }),
            act("close", [] {
                win()->start_stop_button.get()->clicked();
                win()->close();
            }),
        };
    };
    // Set before the run so script steps can read the counters, and cleared after so no later test
    // sees a stopped server.
    sim_server = &sim;
    std::string out;
    EXPECT_EQ(run_program({}, &out), 0);
    sim_server = nullptr;
    sim.stop();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The real table and repaint hooks, and the real dialog opening, are installed once for every
    // test. The tests that swap one of them put it back.
    gui_parts.create_data_table = create_data_table;
    gui_parts.table_attach_resize = table_attach_resize;
    parts.table_repaint = table_repaint;
    parts.channel_dialog_open = channel_dialog_open;
    return RUN_ALL_TESTS();
}
