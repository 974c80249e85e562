// The data table without a display: layout numbers, fitting to the window, the cell
// texts in data and max mode, cell styles, and which cells a view formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/modules.h"
#include "core/session.h"
#include "core/traces.h"
#include "fake_parts.h"
#include "sampling/samples.h"
#include "table/data_table.h"

using namespace app;

namespace {

channel_acc_record* const channel_acc = sampling_for_tests().channel_acc;
int& table_digits = session_for_tests().table_digits;
void set_table_mode(int m) { data_table_for_tests().table_mode = table_mode_t(m); }
void build() { table_build({.chars_per_column = 9, .margin = 2, .char_w = 7, .char_h = 14, .scroll_strip = 12}); }

// Ranges as the catalogue gives them: volts, a bridge's millivolts, an offset range.
const rack_range test_ranges[] = {
    {-10.24f, 10.24f, 16, 0},        // 0: "10 V"
    {-35.7132f, 35.7132f, 16, -3},   // 1: "35 mV"
    {-1.666f, 3.334f, 16, 0},        // 2: "3.33 V" max
    {0.0f, 9.99f, 16, 0},            // 3
    {0.0f, 10.0f, 16, 0},            // 4
    {0.0f, 100.0f, 16, 0},           // 5
    {0.0f, 1000.0f, 16, 0},          // 6
    {-1.0f, 1.0f, 99, 0},            // 7: unknown unit
};
constexpr int N_RANGES = sizeof test_ranges / sizeof test_ranges[0];

struct table_fixture : ::testing::Test {
    // Per-slot calibration table: channel ch's entry for range r sits at index N_RANGES * ch + r,
    // which is how the data-mode test below reaches channel 1's entry for range 2.
    rack_calib calib[RACK_SLOTS][32 * N_RANGES];
    void SetUp() override {
        // Every test starts from a reset application so modules, accumulators and table state left
        // by an earlier test cannot leak in; TearDown resets again.
        fake::reset_app();
    }
    void TearDown() override { fake::reset_app(); }
    // A module with the test ranges and a calibration of scale `scale`, offset `offset`.
    void module(int slot, int type, int max_channels, float scale = 0.001f, float offset = -1.0f) {
        fake::put_module(slot, type, max_channels, N_RANGES);
        rack_modules[slot].ranges = test_ranges;
        // Every channel and range gets the same scale and offset, so a cell reads scale x mean
        // code + offset; with the defaults a code of 3500 reads 0.001 x 3500 - 1 = 2.5.
        for (rack_calib& k : calib[slot]) k = {scale, offset};
        rack_modules[slot].calib = calib[slot];
    }
    // Stands in for `times` samples of one code: the sum grows by code x times and the count by
    // times, so the mean stays exactly `code`.
    static void add(int slot, int ch, uint32_t code, int times = 1) {
        channel_entry& e = channel_acc[slot].channels[ch];
        e.sum += double(code) * times;
        e.count += uint32_t(times);
    }
};

// ---- layout ------------------------------------------------------------------------------

struct module_spec {
    int slot, type, max_channels;
};

// One layout expectation per row: bridge_count is what module_census returns, -1 with no module at
// all; row_slot lists the slot shown on each value line.
struct layout_case {
    const char* name;
    std::vector<module_spec> modules;
    int bridge_count;
    int line_count;
    int channel_columns;
    int scroll;
    int width;   // with 7-pixel characters, 9 per column
    int height;  // 14-pixel characters: lines of 16, a strip of 12
    std::vector<int> row_slot;
};

// Traced for the 8 and 32 channel row: columns follow the widest module (32), natural width (9 x
// 32 + 3) x 7 = 2037, halved by integer division to 1018 plus one 7-pixel character, 1025; height
// is header plus two lines, 3 x 16, plus the 12-pixel strip because 32 columns scroll.
TEST_F(table_fixture, LayoutFromThePresentModules) {
    const layout_case cases[] = {
        {"no module: the header line and the corner", {}, -1, 1, 0, 0, 3 * 7, 16, {}},
        {"8 and 32 channels scroll, half the natural width plus a character",
         {{2, 10, 8}, {5, 17, 32}},
         0,
         3,
         32,
         1,
         (9 * 32 + 3) * 7 / 2 + 7,
         3 * 16 + 12,
         {2, 5}},
        {"exactly 16 channels: no scroll bar", {{0, 10, 16}}, 0, 2, 16, 0, (9 * 16 + 3) * 7, 2 * 16, {0}},
        {"17 channels scroll", {{0, 10, 17}}, 0, 2, 17, 1, (9 * 17 + 3) * 7 / 2 + 7, 2 * 16 + 12, {0}},
        {"bridges counted, slots ascending", {{7, 85, 16}, {1, 85, 16}, {3, 34, 4}}, 2, 4, 16, 0,
         (9 * 16 + 3) * 7, 4 * 16, {1, 3, 7}},
    };
    for (const layout_case& c : cases) {
        fake::reset_app();
        for (const module_spec& m : c.modules) module(m.slot, m.type, m.max_channels);
        build();
        EXPECT_EQ(module_census(), c.bridge_count) << c.name;
        EXPECT_EQ(data_table().line_count, c.line_count) << c.name;
        EXPECT_EQ(data_table().channel_columns, c.channel_columns) << c.name;
        EXPECT_EQ(table_column_count(), c.channel_columns + 1) << c.name;
        EXPECT_EQ(data_table().scroll, c.scroll) << c.name;
        // Each channel column holds nine characters and the label column three, so the natural
        // width is (9 x columns + 3) characters of 7 pixels.
        EXPECT_EQ(data_table().natural_width, (9 * c.channel_columns + 3) * 7) << c.name;
        EXPECT_EQ(data_table().width, c.width) << c.name;
        EXPECT_EQ(data_table().height, c.height) << c.name;
        // The base vertical margin is 4, twice the margin of 2, and grows by the 12-pixel strip
        // only when the table scrolls.
        EXPECT_EQ(data_table().vmargin, 4 + (c.scroll ? 12 : 0)) << c.name;
        EXPECT_EQ(data_table().line_height, 16) << c.name;
        for (size_t r = 0; r < c.row_slot.size(); ++r) EXPECT_EQ(data_table().row_slot[r], c.row_slot[r]) << c.name;
        // Columns are 1-based: column 1 is the three-character label column (3 x 7 = 21), column 2
        // the first channel column (9 x 7 = 63).
        EXPECT_EQ(table_column_width(1), 21) << c.name;
        if (c.channel_columns) {
            EXPECT_EQ(table_column_width(2), 63) << c.name;
        }
    }
}

struct fit_case {
    const char* name;
    int channels;    // of the one module
    int w, h;        // box size
    double char_width;
    int line_height;
};

// Traced: the box width minus the 4-pixel margin sets the character width, 1474 - 4 = 1470 over
// 147 characters gives 10; line height is (h - 4 - strip - 1) / 2 over two lines, e.g. (40 - 4 -
// 1) / 2 = 17, but never below the font's 16.
TEST_F(table_fixture, FitStretchesColumnsAndSharesTheHeight) {
    // 16 channels: natural width (9 x 16 + 3) x 7 = 1029; 32: 2037. Margins 4, the
    // font's lines 16, a scroll bar 12.
    const fit_case cases[] = {
        {"narrower keeps the natural widths, and a scroll bar its strip", 16, 900, 100, 7, (100 - 4 - 12 - 1) / 2},
        {"equal keeps them, without a scroll bar", 16, 1029 + 4, 40, 7, 17},
        {"wider stretches every column", 16, 1470 + 4, 40, 10, 17},
        {"taller lines", 16, 1033, 404, 7, 199},
        {"lower than the font's lines: they keep theirs, the table scrolls", 16, 1033, 20, 7, 16},
        {"scrolling table keeps its strip while it scrolls", 32, 1000, 60, 7, (60 - 16 - 1) / 2},
        {"everything fits: the strip goes to the lines", 32, 2910 + 4, 60, 10, (60 + 12 - 16 - 1) / 2},
    };
    for (const fit_case& c : cases) {
        fake::reset_app();
        module(0, 10, c.channels);
        build();
        table_fit(c.w, c.h);
        EXPECT_DOUBLE_EQ(data_table().char_width, c.char_width) << c.name;
        EXPECT_EQ(data_table().line_height, c.line_height) << c.name;
    }
}

// First a box twice as wide stretches characters to 14 pixels, a column to 126; the second,
// narrower fit must shrink them back to 21 and 63.
TEST_F(table_fixture, ColumnsGoBackToTheirWidthsInANarrowerWindow) {
    module(0, 10, 16);
    build();
    table_fit(2 * 1029 + 4, 40);
    EXPECT_EQ(table_column_width(2), 126);
    // Columns kept at that width would run past the right edge, out of sight.
    table_fit(1029 + 4, 40);
    EXPECT_EQ(table_column_width(1), 21);
    EXPECT_EQ(table_column_width(2), 63);
}

// The least the table's box asks for: the header and two modules' lines and one channel
// column, with room for the scroll bars that can appear, and never less than a bar
// needs (the vertical one runs beside the value lines, under the header); the rest
// scrolls.
TEST_F(table_fixture, TheLeastSizeHoldsTwoModulesAndAColumn) {
    // Traced for one module of 32 channels: three label characters plus one nine-character column,
    // (3 + 9) x 7 = 84 wide, and two lines plus the horizontal bar, 2 x 16 + 12 = 44 high; a
    // scroll length longer than that space replaces it, as in 100 + 12.
    struct least_case {
        const char* name;
        int modules;
        int scroll_length;
        int min_width, min_height;
    };
    const least_case cases[] = {
        {"no module: the header line, nothing to scroll", 0, 46, 3 * 7, 16},
        {"one module: both its lines, and the horizontal bar", 1, 0, (3 + 9) * 7, 2 * 16 + 12},
        {"two modules: no vertical bar, whatever its length", 2, 100, 100, 3 * 16 + 12},
        {"eight modules: three lines and both bars", 8, 0, (3 + 9) * 7 + 12, 3 * 16 + 12},
        {"a vertical bar longer than two lines", 8, 40, (3 + 9) * 7 + 12, 16 + 40 + 12},
        {"a horizontal bar longer than a column", 8, 100, 100 + 12, 16 + 100 + 12},
    };
    for (const least_case& c : cases) {
        fake::reset_app();
        for (int s = 0; s < c.modules; ++s) module(s, 10, 32);
        table_build({.chars_per_column = 9, .margin = 2, .char_w = 7, .char_h = 14, .scroll_strip = 12,
                     .scroll_length = c.scroll_length});
        EXPECT_EQ(data_table().min_width, c.min_width) << c.name;
        EXPECT_EQ(data_table().min_height, c.min_height) << c.name;
    }
}

// Column widths come from the widest text a cell can show, measured in the table's font
// with the font's widest digit for every digit (here digits 8 pixels, '-' and '.' 4,
// anything else 7, as in proportional fonts where a digit is wider than the average
// character): with -p 6 a column of nine 7-pixel characters cut "-0.024879".
struct measured_font {
    std::vector<std::string> texts;
    // Measuring callback handed to table_build through text_px and text_ctx: it records every text
    // it is asked to measure, so the test can see which texts fixed the column width.
    static int px(const char* text, void* ctx) {
        auto* f = static_cast<measured_font*>(ctx);
        f->texts.emplace_back(text);
        int w = 0;
        for (const char* c = text; *c; ++c) w += (*c >= '0' && *c <= '9') ? 8 : (*c == '-' || *c == '.') ? 4 : 7;
        return w;
    }
};

// Traced: "-00.000" is 5 digits x 8 + 2 x 4 = 48 pixels, plus 7 for the gap 55, within nine
// 7-pixel characters; "-00.000000" is 72 + 7 = 79, rounded up to 12 characters; twenty decimals
// give 191, rounded up to 28.
TEST_F(table_fixture, ColumnsHoldTheWidestText) {
    static const rack_range volts[] = {{-10.24f, 10.24f, 16, 0}, {-0.16f, 0.16f, 16, 0}};
    struct width_case {
        const char* name;
        int digits;
        int column_chars;
        const char* widest;  // a text measured, digits as zeros
    };
    const width_case cases[] = {
        // "-12.800": 4 + 5 x 8 + 4 = 48, with a character between neighbours 55 < 63.
        {"automatic decimals fit nine characters", 0, 9, "-00.000"},
        // "-12.800000": 72 + 7 = 79 pixels, 12 characters of 7.
        {"six decimals", 6, 12, "-00.000000"},
        // "-0.200000" of the finer range is narrower; 20 decimals: 184 + 7 = 191.
        {"twenty decimals", 20, 28, "-00.00000000000000000000"},
    };
    for (const width_case& c : cases) {
        fake::reset_app();
        table_digits = c.digits;
        // The module gets only the two `volts` ranges; the widest text comes from the +-10.24
        // range, the 0.16 one yielding narrower strings.
        fake::put_module(2, 10, 16, 2);
        rack_modules[2].ranges = volts;
        measured_font font;
        table_build({.chars_per_column = 9, .margin = 2, .char_w = 7, .char_h = 14, .scroll_strip = 12,
                     .text_px = &measured_font::px, .text_ctx = &font});
        EXPECT_EQ(data_table().column_chars, c.column_chars) << c.name;
        EXPECT_EQ(table_column_width(2), 7 * c.column_chars) << c.name;
        EXPECT_EQ(table_column_width(1), 21) << c.name;
        EXPECT_EQ(data_table().natural_width, (c.column_chars * 16 + 3) * 7) << c.name;
        EXPECT_NE(std::find(font.texts.begin(), font.texts.end(), c.widest), font.texts.end()) << c.name;
        // "00 V" is max mode's full-scale text "10 V" with its digit turned to zero, so max-mode
        // texts are measured too.
        EXPECT_NE(std::find(font.texts.begin(), font.texts.end(), "00 V"), font.texts.end())
            << c.name << ": the full scale of max mode";
        // Every measured text has its digits written as zeros only, matching the comment above the
        // measuring font that the font's widest digit stands in for every digit.
        for (const std::string& t : font.texts) EXPECT_EQ(t.find_first_of("123456789"), std::string::npos) << t;
    }
    // Puts the session's precision back to 0, the automatic decimals, since it is session state
    // shared by the other tests.
    table_digits = 0;
}

// ---- cell texts ------------------------------------------------------------------------------

struct value_case {
    const char* name;
    int mode;
    int digits;
    int range;
    uint32_t code;  // one sample of this code, or none when 0
    const char* text;
};

// Automatic decimals follow the range's maximum: 9.99 gives four, 10 and 10.24 three, 100 two,
// 1000 six; a nonzero table_digits overrides this, and an index outside the module's range table
// reads "?" in either mode.
TEST_F(table_fixture, ValueTexts) {
    // value = 0.001 x code - 1: a code of 3500 reads 2.5
    const value_case cases[] = {
        {"no sample", 1, 0, 0, 0, "----"},
        {"maximum below 10: four decimals", 1, 0, 3, 3500, "2.5000"},
        {"maximum exactly 10: three", 1, 0, 4, 3500, "2.500"},
        {"maximum 100: two", 1, 0, 5, 3500, "2.50"},
        {"maximum 1000 and above: at least four wide, six decimals", 1, 0, 6, 3500, "2.500000"},
        {"-p 6", 1, 6, 0, 3500, "2.500000"},
        {"-p 2", 1, 2, 6, 3500, "2.50"},
        {"a mode below data mode reads as data mode", 0, 0, 0, 0, "----"},
        {"max mode, +-10.24 V", 2, 0, 0, 3500, "10 V"},
        {"max mode, 35.7132 mV", 2, 0, 1, 0, "35 mV"},
        {"max mode, 3.334 V", 2, 0, 2, 0, "3.33 V"},
        {"max mode, an unknown unit", 2, 0, 7, 0, "1 ?"},
        {"a range outside the module's table", 2, 0, N_RANGES, 0, "?"},
        {"a range outside the table in data mode", 1, 0, -1, 3500, "?"},
    };
    for (const value_case& c : cases) {
        fake::reset_app();
        module(0, 10, 8);
        table_digits = c.digits;
        build();
        set_table_mode(c.mode);
        // The range index is cast to int8_t so -1 and N_RANGES can be tried as indices outside the
        // table.
        rack_modules[0].channels[3].range = int8_t(c.range);
        if (c.code) add(0, 3, c.code);
        EXPECT_STREQ(format_channel_value(0, 3), c.text) << c.name;
    }
}

// Traced: two samples 100 and 300 average 200; channel 1's own entry for range 2 gives 0.25 x 200
// - 3 = 47, and range 2's maximum 3.334 is below 10, so four decimals.
TEST_F(table_fixture, DataModeShowsTheCalibratedMeanAndConsumesIt) {
    module(0, 10, 8, 0.5f, 2.0f);
    build();
    rack_modules[0].channels[1].range = 2;
    calib[0][N_RANGES * 1 + 2] = {0.25f, -3.0f};  // channel 1's entry for range 2
    add(0, 1, 100);
    add(0, 1, 300);
    EXPECT_STREQ(format_channel_value(0, 1), "47.0000");  // 0.25 x 200 - 3
    // Reading a cell in data mode empties its accumulator, so the next read with no new samples
    // falls back to "----".
    EXPECT_EQ(channel_acc[0].channels[1].count, 0u);
    EXPECT_EQ(channel_acc[0].channels[1].sum, 0.0);
    // A second drawing without new samples.
    EXPECT_STREQ(format_channel_value(0, 1), "----");
}

// A cell out of view, or the table in max mode, for a long run: 62.5 kHz fill 2^32
// samples in 19 hours. The mean still covers all of them.
TEST_F(table_fixture, AMeanOverMoreThanFourBillionSamples) {
    module(0, 10, 8);
    build();
    channel_entry& e = channel_acc[0].channels[4];
    const uint64_t samples = (uint64_t(1) << 32) + 2;
    e.count = decltype(e.count)(samples);
    e.sum = 3500.0 * double(samples);
    EXPECT_STREQ(format_channel_value(0, 4), "2.500");  // 0.001 x 3500 - 1
    EXPECT_EQ(e.count, 0u);
}

// The decimals fixed by the first value stay when the range changes to one with a maximum of 1000;
// only restart_channels lets the next value choose six decimals.
TEST_F(table_fixture, PrintFormatIsKeptUntilTheNextStart) {
    module(0, 10, 8, 1.0f, 0.0f);
    build();
    rack_modules[0].channels[0].range = 3;  // below 10: four decimals
    add(0, 0, 5);
    EXPECT_STREQ(format_channel_value(0, 0), "5.0000");
    rack_modules[0].channels[0].range = 6;
    add(0, 0, 5);
    EXPECT_STREQ(format_channel_value(0, 0), "5.0000");
    restart_channels();  // what a start does
    add(0, 0, 5);
    EXPECT_STREQ(format_channel_value(0, 0), "5.000000");
}

// Four samples of 3500 are added; max mode shows the range's full scale without touching them, so
// back in data mode their mean 3500 still reads 2.500.
TEST_F(table_fixture, MaxModeLeavesTheAccumulators) {
    module(0, 10, 8);
    build();
    add(0, 2, 3500, 4);
    set_table_mode(2);
    EXPECT_STREQ(format_channel_value(0, 2), "10 V");
    set_table_mode(1);
    EXPECT_STREQ(format_channel_value(0, 2), "2.500");
}

TEST_F(table_fixture, CellTextsOfAnyChannel) {
    module(1, 10, 8);
    rack_modules[1].n_channels = 4;
    build();
    EXPECT_EQ(channel_cell_text(0, 0), nullptr) << "empty slot";
    EXPECT_STREQ(channel_cell_text(1, 4), " ") << "beyond the active channels";
    EXPECT_STREQ(channel_cell_text(1, 3), "----");
    char buf[16];
    EXPECT_STREQ(table_header_text(1, 1, buf, sizeof buf), "");
    EXPECT_STREQ(table_header_text(1, 2, buf, sizeof buf), "0");
    EXPECT_STREQ(table_header_text(1, 9, buf, sizeof buf), "7");
    EXPECT_STREQ(table_header_text(2, 1, buf, sizeof buf), "1");
}

struct style_case {
    const char* name;
    int line, column;
    // Low three bits give the 1-based trace number, bit 0x10 the saved mark.
    uint16_t flags;  // of slot 4, channel 1
    int trace_count;
    bool header, fill;
    uint32_t rgb;
    bool underline;
};

TEST_F(table_fixture, CellStyles) {
    const style_case cases[] = {
        {"header line", 1, 3, 0x11, 4, true, false, 0, false},
        {"label column", 2, 1, 0x11, 4, true, false, 0, false},
        {"plain", 2, 3, 0x00, 4, false, false, 0, false},
        {"trace 1", 2, 3, 0x01, 4, false, true, 0xE04040, false},
        {"trace 4, saved", 2, 3, 0x14, 4, false, true, 0x00C0C0, true},
        {"trace 5: beyond the traces", 2, 3, 0x05, 4, false, false, 0, false},
        {"trace 3 of a view with 2", 2, 3, 0x03, 2, false, false, 0, false},
        {"saved only", 2, 3, 0x10, 4, false, false, 0, true},
    };
    for (const style_case& c : cases) {
        fake::reset_app();
        module(4, 10, 8);
        build();
        // Assigns slot 4, channel 1 to trace (flags & 7) - 1, zero-based, only when a trace number
        // is set.
        if (c.flags & 7) channel_to_trace((c.flags & 7) - 1, 1, 4, 1);
        set_trace_count(c.trace_count);
        rack_modules[4].channels[1].app_flags = uint16_t(c.flags & 0x10);
        const cell_style s = table_cell_style(c.line, c.column);
        EXPECT_EQ(s.header, c.header) << c.name;
        EXPECT_EQ(s.fill, c.fill) << c.name;
        if (c.fill) {
            EXPECT_EQ(s.rgb, c.rgb) << c.name;
        }
        EXPECT_EQ(s.underline, c.underline) << c.name;
    }
}

// The channel is marked saved and given trace 1, then its slot's type becomes 0: text, fill and
// underline must all go.
TEST_F(table_fixture, ASlotThatBecameEmptyDrawsNothing) {
    module(2, 10, 8);
    build();
    rack_modules[2].channels[0].app_flags = 0x10;
    channel_to_trace(0, 1, 2, 0);
    rack_modules[2].type = 0;
    EXPECT_EQ(channel_cell_text(2, 0), nullptr);
    const cell_style s = table_cell_style(2, 2);
    EXPECT_FALSE(s.fill);
    EXPECT_FALSE(s.underline);
}

// ---- what a view shows and formats -------------------------------------------------------

struct view_case {
    const char* name;
    double x, w, y, h;
    cell_range cells;
};

TEST_F(table_fixture, CellsInView) {
    // Two modules of 32 channels: label column 21 pixels, channel columns 63, lines 16.
    const view_case cases[] = {
        {"all of it", 0, 21 + 32 * 63, 0, 32, {2, 3, 1, 33}},
        {"the left half", 0, 1000, 0, 32, {2, 3, 1, 17}},
        {"scrolled into channel 20", 21 + 20 * 63 + 5, 100, 0, 32, {2, 3, 22, 23}},
        {"a column's last pixel", 20, 1, 0, 32, {2, 3, 1, 1}},
        {"only the first line", 0, 100, 0, 16, {2, 2, 1, 3}},
        {"the second line from its last pixel", 0, 100, 31, 16, {3, 3, 1, 3}},
        {"nothing to see", 0, 0, 0, 0, {2, 1, 1, 0}},
    };
    module(0, 10, 32);
    module(6, 10, 32);
    build();
    for (const view_case& c : cases) {
        const cell_range r = table_cells_in_view(c.x, c.w, c.y, c.h);
        EXPECT_EQ(r.first_line, c.cells.first_line) << c.name;
        EXPECT_EQ(r.last_line, c.cells.last_line) << c.name;
        EXPECT_EQ(r.first_column, c.cells.first_column) << c.name;
        EXPECT_EQ(r.last_column, c.cells.last_column) << c.name;
    }
}

struct shown_cell {
    int line, column;
    std::string text;
    bool operator==(const shown_cell&) const = default;
};

// Callback for table_format_cells: records each cell it is given, writing "(none)" when the text
// pointer is null.
void collect(int line, int column, const char* text, void* ctx) {
    static_cast<std::vector<shown_cell>*>(ctx)->push_back({line, column, text ? text : "(none)"});
}

TEST_F(table_fixture, FormattingConsumesExactlyTheCellsInView) {
    module(0, 10, 32, 1.0f, 0.0f);
    module(6, 10, 32, 1.0f, 0.0f);
    build();
    for (int s : {0, 6})
        for (int ch = 0; ch < 32; ++ch) add(s, ch, 2);
    std::vector<shown_cell> shown;
    table_format_cells(cell_range{3, 3, 1, 3}, collect, &shown);  // slot 6: label, channels 0 and 1
    EXPECT_EQ(shown, (std::vector<shown_cell>{{3, 1, "6"}, {3, 2, "2.000"}, {3, 3, "2.000"}}));
    for (int s : {0, 6})
        for (int ch = 0; ch < 32; ++ch) {
            const bool in_view = s == 6 && ch < 2;
            EXPECT_EQ(channel_acc[s].channels[ch].count, in_view ? 0u : 1u) << "slot " << s << " channel " << ch;
        }
}

// table_mode_select takes an item and whether it is selected; item 2 selected switches to max
// mode, a stored mode is written as 2 under "table"/"mode", and loading a 0 brings back data mode.
TEST_F(table_fixture, TheModeListAndTheStoredMode) {
    set_table_mode(1);
    table_mode_select(2, 0);  // a deselected item changes nothing
    EXPECT_EQ(data_table().table_mode, table_mode_t::data);
    table_mode_select(2, 1);
    EXPECT_EQ(data_table().table_mode, table_mode_t::max);
    config_store* c = config_new("");
    table_store_mode(c);
    EXPECT_EQ(config_get_int(c, "table", "mode", 0), 2);
    config_set_int(c, "table", "mode", 0);
    table_load_mode(c);
    EXPECT_EQ(data_table().table_mode, table_mode_t::data);
    config_free(c);
}

}  // namespace
