// What the oscilloscope's controls do to its records, and its configuration groups,
// without a display.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>

#include "core/encodings.h"
#include "osc_fixture.h"

using namespace app;
using namespace osc_test;

namespace {

// One text typed into an offset or level control, with the count the control must show after
// clamping to ±10000 and the volts the record must hold, which is that count divided by 1000.
struct count_case {
    const char* name;
    const char* text;
    int shown;
    double volts;
};
// Each case runs on its own osc_fixture, so the records start fresh for every text.
class count_text_test : public osc_fixture, public testing::WithParamInterface<count_case> {};

// Offset and level texts alike: read as an integer, limited to +-10 V in mV.
TEST_P(count_text_test, offset_and_level_take_the_clamped_count) {
    // One parsed count drives both trace 2's offset and the trigger level, so the two controls
    // must clamp and scale alike; for example, "12345" returns 10000 from each setter and stores
    // 10.0 V.
    const count_case& c = GetParam();
    const int count = osc_text_count(c.text);
    EXPECT_EQ(trace_offset_set(2, count), c.shown);
    EXPECT_DOUBLE_EQ(osc_live[2].offset, c.volts);
    EXPECT_EQ(trig_level_set(count), c.shown);
    EXPECT_DOUBLE_EQ(trigger_state.level, c.volts);
}

INSTANTIATE_TEST_SUITE_P(osc, count_text_test,
                         testing::Values(count_case{"above_the_limit", "12345", 10000, 10.0},
                                         count_case{"below_the_limit", "-99999", -10000, -10.0},
                                         count_case{"within", "250", 250, 0.25},
                                         count_case{"trailing_text", "-7abc", -7, -0.007},
                                         count_case{"decimals_cut", "12.9", 12, 0.012},
                                         count_case{"no_number", "abc", 0, 0.0}, count_case{"empty", "", 0, 0.0},
                                         count_case{"beyond_int", "99999999999999", 10000, 10.0}),
                         osc_test::case_name);

// Items are numbered from 1, and trace_set_vdiv returns the offset step the item gives the offset
// control: 20, 10, 5, 2, then 1 for every item from 5 to 14.
TEST_F(osc_fixture, volts_per_division_sets_the_offset_step) {
    const int steps[] = {20, 10, 5, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(vdiv_item_count(), 14);
    for (int item = 1; item <= 14; ++item) {
        EXPECT_EQ(trace_set_vdiv(1, item), steps[item - 1]) << vdiv_steps[item - 1].label;
        EXPECT_EQ(osc_live[1].vdiv, double(vdiv_steps[item - 1].volts));
    }
    // Items 15 and 0 return 0 and leave vdiv where item 14 put it; the table holds float volts, so
    // the expected value is 0.0001f widened to double.
    EXPECT_EQ(trace_set_vdiv(1, 15), 0) << "not in the table";
    EXPECT_EQ(trace_set_vdiv(1, 0), 0);
    EXPECT_EQ(osc_live[1].vdiv, double(0.0001f));
}

// With the base -8.0 and gain 1e-6 given to osc_set_trace, a mean code of 8388608 is -8.0 +
// 8.388608 = 0.388608 V, so the offset becomes -0.388608 V and the text gets -388 with the
// fraction cut off.
TEST_F(osc_fixture, find_zero_brings_the_last_mean_to_the_zero_line) {
    int text = 1;
    osc_set_trace(0, 1, 0, 0, 1000, 20.0, -8.0, 1e-6);
    EXPECT_FALSE(find_zero(0, &text)) << "no capture drawn yet";
    EXPECT_EQ(osc_live[0].offset, 0.0);
    osc_live[0].mean_code = 8388608;
    ASSERT_TRUE(find_zero(0, &text));
    EXPECT_NEAR(osc_live[0].offset, -0.388608, 1e-12) << "exactly, not a count";
    EXPECT_EQ(text, -388);
}

// build(1000, true) offers the external input, so item 6 exists: item 1 (auto) enables neither
// level nor edge, items 2 to 5 map to sources 0 to 3 with both, and Ext. (source 4) has an edge
// but no level.
TEST_F(osc_fixture, trigger_source_decides_which_controls_count) {
    build(1000, true);
    struct {
        int item, source;
        bool level, edge;
    } const cases[] = {{1, -1, false, false}, {2, 0, true, true}, {5, 3, true, true}, {6, 4, false, true}};
    for (const auto& c : cases) {
        const trigger_activity a = trig_source_set(c.item);
        EXPECT_EQ(trigger_state.source, c.source) << "item " << c.item;
        EXPECT_EQ(a.level, c.level) << "item " << c.item;
        EXPECT_EQ(a.edge, c.edge) << "item " << c.item;
    }
    // Item 7 is not offered, so the source set by item 6 stays in force.
    trig_source_set(7);
    EXPECT_EQ(trigger_state.source, 4) << "no such item";
    trig_edge_set(1);
    EXPECT_EQ(trigger_state.edge, 1) << "pressed: falling";
    trig_edge_set(0);
    EXPECT_EQ(trigger_state.edge, 0);
}

// position_step reads the text, moves the requested position by a tenth of a division and clamps
// it to ±10; five steps up and five down must land exactly on "0", with no drift left behind.
TEST_F(osc_fixture, position_steps_by_a_tenth_and_stops_at_the_ends) {
    std::string text = "0";
    for (const char* expected : {"0.1", "0.2", "0.3", "0.4", "0.5"}) {
        text = position_text(position_step(text.c_str(), +1));
        EXPECT_EQ(text, expected);
    }
    for (int k = 0; k < 5; ++k) text = position_text(position_step(text.c_str(), -1));
    EXPECT_EQ(text, "0") << "back to zero exactly";
    EXPECT_EQ(osc_state.position_req, 0.0f);
    EXPECT_EQ(position_text(position_step("9.95", +1)), "10");
    EXPECT_EQ(position_text(position_step("10", +1)), "10");
    EXPECT_EQ(position_text(position_step("-9.95", -1)), "-10");
    EXPECT_EQ(osc_state.position_req, -10.0f);
    // A step only sets position_req; the plot still spans from -10 - 0 as it did for position 0
    // and moves when the next tick applies the request.
    EXPECT_EQ(osc_plot.x.min, -10.0) << "the plot follows at the next tick";
}

// A typed position applies at once, and the plot spans from -10 - p to 10 - p: 3.5 gives -13.5 to
// 6.5 and flags a redraw.
TEST_F(osc_fixture, typed_position_moves_the_plot_at_once) {
    osc_plot.redraw_pending = false;
    EXPECT_EQ(position_typed("3.5"), 3.5f);
    EXPECT_EQ(osc_plot.x.min, -13.5);
    EXPECT_EQ(osc_plot.x.max, 6.5);
    EXPECT_EQ(osc_state.position_req, 3.5f);
    EXPECT_TRUE(osc_plot.redraw_pending);
    // Partial entries such as "", "-", "0." and "." read as 0 and bring the plot back to -10.
    for (const char* zero : {"", "-", "0.", "."}) EXPECT_EQ(position_typed(zero), 0.0f) << zero;
    EXPECT_EQ(osc_plot.x.min, -10.0);
}

// A step right after a typed position, before any tick: the plot must end where the
// step puts it, not where the typed text did.
TEST_F(osc_fixture, step_after_a_typed_position_moves_the_plot_at_the_tick) {
    // The tick first settles any pending request; typing "0.1" then moves the plot at once to the
    // float sum -10.0f - 0.1f.
    osc_tick();
    position_typed("0.1");
    EXPECT_EQ(osc_plot.x.min, double(-10.0f - 0.1f));
    // The step down from "0.1" requests 0, and the tick that follows must apply it over the
    // position that was typed.
    position_step("0.1", -1);
    osc_tick();
    EXPECT_EQ(osc_state.position, 0.0f);
    EXPECT_EQ(osc_plot.x.min, -10.0);
}

struct mask_case {
    const char* text;
    bool allowed;
};
class position_mask_test : public testing::TestWithParam<mask_case> {};

// The mask decides whether a partial text may stay in the entry: "" and a lone "-" stand as
// prefixes and a leading "+" or ".5" is accepted, while values past ±10, exponents, a sign after
// digits, a second point or a leading space are refused.
TEST_P(position_mask_test, only_numbers_within_ten_divisions) {
    EXPECT_EQ(position_text_allowed(GetParam().text), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(osc, position_mask_test,
                         testing::Values(mask_case{"", true}, mask_case{"-", true}, mask_case{"5", true},
                                         mask_case{"-10", true}, mask_case{"10.0", true}, mask_case{"9.99", true},
                                         mask_case{".5", true}, mask_case{"+3", true}, mask_case{"11", false},
                                         mask_case{"-10.5", false}, mask_case{"1e1", false},
                                         mask_case{"abc", false}, mask_case{"5-", false},
                                         mask_case{"1.2.3", false}, mask_case{" 5", false}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and '_', so every other
                             // character becomes '_' and the "t" prefix gives the empty text a
                             // name: "-10.5" becomes "t_10_5_refused" and "" becomes "t_allowed".
                             std::string n;
                             for (const char* p = info.param.text; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return "t" + n + (info.param.allowed ? "_allowed" : "_refused");
                         });

// ---- configuration ----------------------------------------------------------------------

TEST_F(osc_fixture, empty_configuration_gives_the_presets) {
    // An empty store reads as auto trigger, level 0, rising edge and position 0; attenuation 1 is
    // the item shown as 2 V, and each live record holds 2 V per division and is not hidden.
    const osc_settings s = osc_config_read(cfg);
    EXPECT_EQ(s.trigger_channel, -1);
    EXPECT_EQ(s.level, 0);
    EXPECT_EQ(s.edge, 0);
    EXPECT_EQ(s.timepos, 0.0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.channels[i].hidden, 0);
        EXPECT_EQ(s.channels[i].attenuation, 1) << "2 V";
        EXPECT_EQ(s.channels[i].offset, 0);
        EXPECT_EQ(s.channels[i].module, -1);
        EXPECT_EQ(s.channels[i].channel, -1);
        EXPECT_EQ(osc_live[i].vdiv, 2.0);
        EXPECT_EQ(osc_live[i].flags & TRACE_HIDDEN, 0);
    }
}

// A run on a rack without the external sync input offers no "Ext." and triggers
// automatically where "Ext." was stored, but saves "Ext." again for the next rack that
// has the input, unless the user chose another source. A view built for a rack with the
// input and then for one without it (a restart) offers it no more.
TEST_F(osc_fixture, stored_external_source_survives_a_rack_without_the_input) {
    // With the input there are six trigger items; a stored 4 on a build without the input leaves
    // five items and sets the trigger to auto.
    build(1000, true);
    EXPECT_EQ(trigger_item_count(), 6) << "auto, Ch.1 .. Ch.4, Ext.";
    config_set_int(cfg, "osc_trigger", "channel", 4);
    build(1000, false);
    EXPECT_EQ(trigger_item_count(), 5) << "no Ext. after a restart to a rack without the input";
    EXPECT_EQ(trigger_state.source, -1);
    // The values the controls show: level 0, attenuation item 1 and offset 0 on every trace.
    osc_control_values shown{0, {1, 1, 1, 1}, {0, 0, 0, 0}};

    struct step {
        const char* what;
        int item;  // 0: nothing chosen
        int saved;
    };
    // Choosing auto while auto is already in force keeps the stored Ext.; an actual change to Ch.2
    // (item 3, source 1) saves 1, and auto chosen after that saves -1.
    const step steps[] = {
        {"untouched", 0, 4},
        {"auto, in force already, chosen again", 1, 4},
        {"Ch.2 chosen", 3, 1},
        {"auto chosen after it", 1, -1},
    };
    for (const step& st : steps) {
        if (st.item) trig_source_set(st.item);
        osc_config_write(cfg, shown);
        EXPECT_EQ(config_get_int(cfg, "osc_trigger", "channel", 99), st.saved) << st.what;
    }
    config_set_int(cfg, "osc_trigger", "channel", 4);
    build(1000, true);
    EXPECT_EQ(trigger_state.source, 4) << "Ext. on the next rack with the input";
}

// A stored value the controls do not offer reads as the key's default.
struct bad_value_case {
    const char* name;
    const char* group;
    const char* key;
    double stored;
    bool ext_present;
    double expected;
};
class stored_value_test : public osc_fixture, public testing::WithParamInterface<bad_value_case> {};

// Maps a key to the field read for it; the trigger's "channel" is asked for as "channel_trigger"
// so it is not confused with a trace's channel, and attenuation is read from index 1, which
// matches group osc_channel_2; NAN equals nothing, so an unknown key fails the check.
double read_back(const osc_settings& s, const std::string& key) {
    if (key == "channel_trigger") return s.trigger_channel;
    if (key == "timediv") return s.timediv;
    if (key == "timepos") return s.timepos;
    if (key == "attenuation") return s.channels[1].attenuation;
    return NAN;
}

TEST_P(stored_value_test, outside_the_offered_range_reads_as_default) {
    const bad_value_case& c = GetParam();
    // Ext. is a valid stored source only when the view was built with the input.
    if (c.ext_present) build(1000, true);
    // Only timepos is stored as a double, and NAN must reach the reader unchanged.
    if (std::string(c.key) == "timepos")
        config_set_double(cfg, c.group, c.key, c.stored);
    else
        config_set_int(cfg, c.group, c.key, int(c.stored));
    const std::string which = std::string(c.group) == "osc_trigger" ? "channel_trigger" : c.key;
    EXPECT_EQ(read_back(osc_config_read(cfg), which), c.expected);
}

// Valid ranges shown here: attenuation 1 to 14 (default 1), timediv 1 to 9 (default 5), trigger
// source -1 to 3 plus 4 with the input (default -1), and timepos within ±10 inclusive (default 0,
// also for NaN).
INSTANTIATE_TEST_SUITE_P(
    osc, stored_value_test,
    testing::Values(bad_value_case{"attenuation_0", "osc_channel_2", "attenuation", 0, false, 1},
                    bad_value_case{"attenuation_15", "osc_channel_2", "attenuation", 15, false, 1},
                    bad_value_case{"attenuation_14", "osc_channel_2", "attenuation", 14, false, 14},
                    bad_value_case{"timediv_0", "osc_time", "timediv", 0, false, 5},
                    bad_value_case{"timediv_past_the_list", "osc_time", "timediv", 10, false, 5},
                    bad_value_case{"timediv_last", "osc_time", "timediv", 9, false, 9},
                    bad_value_case{"source_below_auto", "osc_trigger", "channel", -2, false, -1},
                    bad_value_case{"source_ext_without_input", "osc_trigger", "channel", 4, false, -1},
                    bad_value_case{"source_ext_with_input", "osc_trigger", "channel", 4, true, 4},
                    bad_value_case{"source_past_ext", "osc_trigger", "channel", 5, true, -1},
                    bad_value_case{"source_trace_4", "osc_trigger", "channel", 3, false, 3},
                    bad_value_case{"timepos_beyond", "osc_time", "timepos", 10.5, false, 0},
                    bad_value_case{"timepos_end", "osc_time", "timepos", -10, false, -10},
                    bad_value_case{"timepos_nan", "osc_time", "timepos", NAN, false, 0}),
    osc_test::case_name);

// Stored offset and level counts are clamped rather than reset to a default: 20000 becomes 10000
// (10.0 V) and -20000 becomes -10000 (-10.0 V) in both the returned settings and the live records.
TEST_F(osc_fixture, stored_counts_are_clamped_when_taken_over) {
    config_set_int(cfg, "osc_channel_3", "offset", 20000);
    config_set_int(cfg, "osc_trigger", "level", -20000);
    const osc_settings s = osc_settings_apply(osc_config_read(cfg));
    EXPECT_EQ(s.channels[2].offset, 10000);
    EXPECT_EQ(osc_live[2].offset, 10.0);
    EXPECT_EQ(s.level, -10000);
    EXPECT_EQ(trigger_state.level, -10.0);
}

TEST_F(osc_fixture, saved_groups_read_back) {
    set_window(0.01);
    // Trace 0 is attached to module 3, channel 5, so those are saved; trace 1 only gets a source,
    // so it saves -1 for both.
    osc_set_trace(0, 1, 3, 5, 1000, 10.0, 0.0, 1.0);  // attached
    app::set_trace_source(1, 2, 7);                    // a source that is not attached
    trace_hide_set(3, 1);
    trig_source_set(trigger_item_of_source(2));
    trigger_state.edge = 1;
    timediv_select(4);
    // The write saves the applied position 1.25, not the request 3.0 that no tick has applied yet.
    osc_state.position = 1.25f;
    osc_state.position_req = 3.0f;  // typed, not applied yet
    // The level, attenuation items and offsets are passed in as the controls show them and must
    // read back unchanged for each trace.
    osc_control_values shown{-321, {2, 3, 4, 14}, {10, -20, 30, 10000}};
    osc_config_write(cfg, shown);

    const osc_settings s = osc_config_read(cfg);
    EXPECT_EQ(s.trigger_channel, 2);
    EXPECT_EQ(s.level, -321);
    EXPECT_EQ(s.edge, 1);
    EXPECT_EQ(s.timediv, 4);
    EXPECT_EQ(s.timepos, 1.25) << "the applied position";
    EXPECT_EQ(s.channels[0].module, 3);
    EXPECT_EQ(s.channels[0].channel, 5);
    EXPECT_EQ(s.channels[1].module, -1) << "not attached";
    EXPECT_EQ(s.channels[1].channel, -1);
    EXPECT_EQ(s.channels[3].hidden, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.channels[i].attenuation, shown.attenuation[i]);
        EXPECT_EQ(s.channels[i].offset, shown.offset[i]);
    }
}

}  // namespace
