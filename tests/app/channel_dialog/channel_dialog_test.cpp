// The channel settings dialog's logic without a display: its lines and their numbers,
// the initial values, Apply against a fake oscilloscope of four traces and a fake
// library, and the scaling channel_to_trace passes on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "channel_dialog/channel_dialog.h"
#include "core/hooks.h"
#include "core/modules.h"
#include "core/traces.h"
#include "fake_parts.h"
#include "recording/recorder.h"
#include "sampling/control.h"

using namespace app;

namespace {

// Each range is {low, high, bits, power of ten}. The fourth field scales to the unit's base: for
// the -3 range, AttachingScalesToTheUnitsBase expects the span and calibration times 1e-3.
// LinesAndTheirNumbers expects the third, lopsided range, -1.666 to 3.334, to be shown as its
// width "5 V" with no ±.
const rack_range test_ranges[] = {
    {-10.24f, 10.24f, 16, 0},
    {-35.7132f, 35.7132f, 16, -3},
    {-1.666f, 3.334f, 16, 0},
};
// This must equal the length of test_ranges. Calibration tables are indexed channel * N_RANGES +
// range, so channel 2 on range 1 uses entry 7.
constexpr int N_RANGES = 3;

// ---- a fake oscilloscope and a fake library ----------------------------------------------

using scope_call = std::tuple<int, int, int, int>;  // trace, on, slot, channel

// Records each oscilloscope hook call as (trace, on, slot, channel) and keeps the scaling of the
// most recent call, so a case can compare the whole call sequence at once.
struct scope_t {
    // Slot and channel come from traces() rather than from the arguments. The expected calls in
    // Apply therefore show what the registry names for the trace at the moment the hook runs.
    std::vector<scope_call> calls;  // the slot and channel are the registry's at the call
    double rate = 0, span = 0, base = 0, gain = 0;  // of the last call
} scope;

void scope_set_trace(int trace, const trace_setup& s) {
    // Traces outside 0..3 leave no entry. For AttachingScalesToTheUnitsBase, a trace -1 request
    // then leaves the call count unchanged whether or not it reaches here.
    if (trace < 0 || trace >= 4) return;
    const trace_source& t = traces().traces[trace];
    scope.calls.emplace_back(trace, s.on ? 1 : 0, t.slot, t.channel);
    scope.rate = s.rate;
    scope.span = s.span;
    scope.base = s.base;
    scope.gain = s.gain;
}

// What the library would do: accept, or refuse and restore the descriptor from its copy
// of the last write (taken when the test set up the module, before the flags changed).
bool refuse = false;
// Set by the refused-configuration case before it changes the flags, so a refusal rolls the
// descriptor back to that earlier state.
rack_module shadow;
int configure_calls = 0;
// Counts every call; Apply expects exactly one per apply. On refusal it overwrites the whole
// descriptor and fills rack_error. The refused case expects that text in fake::calls.log, so the
// dialog has to pass rack_error on.
int fake_configure(int slot) {
    ++configure_calls;
    if (!refuse) return 0;
    rack_modules[slot] = shadow;
    std::snprintf(rack_error, sizeof rack_error, "Cannot change number of channels while running");
    return -1;
}

// Each value passed to shell.write_controls, in order. A case compares the whole sequence, so an
// extra or missing update fails it.
std::vector<bool> can_write;  // per update of the write controls

// Cases run in a loop inside one test, so InitialValues and Apply call SetUp again per case to
// reset the fakes. TearDown puts the real configure function back so the fake does not outlive the
// fixture.
struct dialog_fixture : ::testing::Test {
    // A member, so the calib pointers that module() stores in rack_modules stay valid for the
    // whole test.
    rack_calib calib[RACK_SLOTS][32 * N_RANGES];
    void SetUp() override {
        fake::reset_app();
        scope = scope_t{};
        refuse = false;
        configure_calls = 0;
        can_write.clear();
        parts.osc_set_trace = scope_set_trace;
        shell.write_controls = [](bool, bool w) { can_write.push_back(w); };
        channel_configure = fake_configure;
    }
    void TearDown() override { channel_configure = rack_configure_module; }
    // Installs a module with the shared test ranges and its own calibration table. The default
    // rate is 1000; LinesAndTheirNumbers passes 12500 to get "12.5 kHz" in the title.
    rack_module& module(int slot, int type, int max_channels, double rate = 1000) {
        fake::put_module(slot, type, max_channels, N_RANGES, rate);
        rack_modules[slot].ranges = test_ranges;
        // Gain first, base second: AttachingScales sets {0.5, 0.25} and expects gain 0.5e-3 and
        // base 0.25e-3.
        for (rack_calib& k : calib[slot]) k = {0.001f, -1.0f};
        rack_modules[slot].calib = calib[slot];
        return rack_modules[slot];
    }
};

// Puts a channel on a trace (1..4) before the case; the set-up it takes is not the case's.
void on_trace(int slot, int channel, int trace) {
    // The trace is passed 0-based, so trace 1 becomes index 0.
    channel_to_trace(trace - 1, 1, slot, channel);
    // Drops the call this set-up made, so a case's expected calls list only what Apply does. This
    // assumes one recorded call, which holds only for traces 1..4.
    scope.calls.pop_back();
}
// The trace (1..4) a channel is on, 0 for none.
int trace_of(int slot, int channel) { return trace_of_channel(slot, channel) + 1; }
// The cases treat bit 0x10 of app_flags as the save mark.
bool saved(int slot, int channel) { return rack_modules[slot].channels[channel].app_flags & 0x10; }

// ---- the lines -----------------------------------------------------------------------

struct lines_case {
    const char* name;
    // Line indices are 0-based, and -1 marks a line the module does not get.
    int type, max_channels, channel;
    int options, option_count, range, potentiometer, capacitance, apply_all;
    // The channel counts offered: powers of two up to max_channels.
    std::vector<int> counts;
    std::vector<std::string> option_titles;
};

TEST_F(dialog_fixture, LinesAndTheirNumbers) {
    const lines_case cases[] = {
        {"plain module", 10, 8, 3, -1, 0, 3, -1, -1, 4, {1, 2, 4, 8}, {}},
        {"32 channels offer six counts", 10, 32, 0, -1, 0, 3, -1, -1, 4, {1, 2, 4, 8, 16, 32}, {}},
        {"type 16 on channel 0: four sensor toggles", 16, 4, 0, 3, 4, 7, -1, -1, 8, {1, 2, 4},
         {"Sensor 1 power", "Sensor 2 power", "Sensor 3 power", "Sensor 4 power"}},
        {"type 16 on channel 1: none", 16, 4, 1, -1, 0, 3, -1, -1, 4, {1, 2, 4}, {}},
        {"type 12 on channel 0: two light toggles", 12, 8, 0, 3, 2, 5, -1, -1, 6, {1, 2, 4, 8},
         {"Disable light 1", "Disable light 2"}},
        {"type 85: potentiometer", 85, 16, 2, -1, 0, 3, 4, -1, 5, {1, 2, 4, 8, 16}, {}},
        {"type 31: capacitance", 31, 8, 5, -1, 0, 3, -1, 4, 5, {1, 2, 4, 8}, {}},
    };
    for (const lines_case& c : cases) {
        // Slot 2 is reused across cases, so the application state is cleared each time; the scope
        // fakes are not read here.
        fake::reset_app();
        module(2, c.type, c.max_channels, 12500);
        const channel_dialog_layout l = channel_dialog_lines(2, c.channel);
        EXPECT_EQ(l.title, "2-" + std::to_string(c.channel) + " - tavo" + std::to_string(c.type) + ": 12.5 kHz")
            << c.name;
        EXPECT_EQ(l.osc, 0) << c.name;
        EXPECT_EQ(l.save, 1) << c.name;
        EXPECT_EQ(l.channels, 2) << c.name;
        EXPECT_EQ(l.options, c.options) << c.name;
        EXPECT_EQ(l.option_count, c.option_count) << c.name;
        EXPECT_EQ(l.range, c.range) << c.name;
        EXPECT_EQ(l.potentiometer, c.potentiometer) << c.name;
        EXPECT_EQ(l.capacitance, c.capacitance) << c.name;
        EXPECT_EQ(l.apply_all, c.apply_all) << c.name;
        EXPECT_EQ(l.param_count, c.apply_all + 1) << c.name;
        EXPECT_EQ(l.channel_counts, c.counts) << c.name;
        EXPECT_EQ(l.option_titles, c.option_titles) << c.name;
        // The same for every case, since every module shares test_ranges.
        EXPECT_EQ(l.range_items, (std::vector<std::string>{"\u00b110 V", "\u00b135 mV", "5 V"})) << c.name;
    }
}

// ---- initial values ---------------------------------------------------------------------

struct initial_case {
    const char* name;
    // Runs after module(1, 10, 8) is installed and before the lines are built.
    std::function<void()> setup;  // module in slot 1, dialog on channel 2
    std::function<void(const channel_dialog_layout&, const channel_dialog_values&)> check;
};

TEST_F(dialog_fixture, InitialValues) {
    const initial_case cases[] = {
        {"plain channel",
         [] { rack_modules[1].channels[2].range = 2; },
         [](auto&, auto& v) {
             EXPECT_EQ(v.osc.value, 0);
             EXPECT_TRUE(v.osc.active);  // a trace is free
             EXPECT_EQ(v.save.value, 0);
             EXPECT_TRUE(v.save.active);
             // Values are 1-based item numbers. 8 channels is the fourth of {1, 2, 4, 8}, and
             // range 2 below gives 3.
             EXPECT_EQ(v.channels.value, 4);  // 8 channels
             EXPECT_TRUE(v.channels.active);
             EXPECT_EQ(v.range.value, 3);
             EXPECT_TRUE(v.range.active);
             EXPECT_EQ(v.apply_all.value, 0);
             EXPECT_TRUE(v.apply_all.active);
         }},
        {"on a trace with none free",
         [] {
             // Traces 1..4 hold channels 2, 5, 6 and 7. Channel 2 sits on trace 1, so the box
             // stays active for unticking even though no trace is free.
             for (int t = 1; t <= 4; ++t) on_trace(1, t == 1 ? 2 : t + 2, t);
             rack_modules[1].channels[2].app_flags |= 0x10;
         },
         [](auto&, auto& v) {
             EXPECT_EQ(v.osc.value, 1);
             EXPECT_TRUE(v.osc.active);
             EXPECT_EQ(v.save.value, 1);
         }},
        {"not on a trace, none free",
         [] {
             // Channels 4..7 fill every trace, so channel 2 cannot be ticked and the box is
             // inactive.
             for (int t = 1; t <= 4; ++t) on_trace(1, t + 3, t);
         },
         [](auto&, auto& v) {
             EXPECT_EQ(v.osc.value, 0);
             EXPECT_FALSE(v.osc.active);
         }},
        {"while recording, save marks and ranges stay",
         [] { recorder_for_tests().write_state = write_phase::armed; },
         [](auto&, auto& v) {
             EXPECT_FALSE(v.save.active);
             EXPECT_FALSE(v.range.active);
             EXPECT_TRUE(v.channels.active);
         }},
        {"while acquiring, the count stays",
         [] { acquisition_for_tests().acquiring = 1; },
         [](auto&, auto& v) {
             EXPECT_FALSE(v.channels.active);
             EXPECT_TRUE(v.range.active);
         }},
        {"a count not in the list selects the first item",
         [] { rack_modules[1].n_channels = 3; },
         [](auto&, auto& v) { EXPECT_EQ(v.channels.value, 1); }},
        {"a module that applies to all channels",
         [] { rack_modules[1].flags = MODULE_APP_OPTION; },
         [](auto&, auto& v) {
             EXPECT_EQ(v.apply_all.value, 1);
             EXPECT_FALSE(v.apply_all.active);
         }},
    };
    for (const initial_case& c : cases) {
        // The fixture is shared by all cases, so the fakes and slot 1 are rebuilt each time.
        SetUp();
        module(1, 10, 8);
        c.setup();
        const channel_dialog_layout l = channel_dialog_lines(1, 2);
        SCOPED_TRACE(c.name);
        c.check(l, channel_dialog_initial(l));
    }
}

TEST_F(dialog_fixture, InitialModuleOptions) {
    // 0x0B is binary 1011: sensors 1, 2 and 4 on, sensor 3 off, with bit k for sensor k+1.
    module(0, 16, 4).channels[0].param = 0x0B;
    auto l = channel_dialog_lines(0, 0);
    auto v = channel_dialog_initial(l);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v.options[size_t(k)].value, (0x0B >> k) & 1) << "sensor " << k + 1;

    rack_module& cap = module(3, 31, 8);
    cap.channels[0].param = 200;
    cap.channels[5].param = 7;
    // The dialog opens on channel 5, whose own byte is 7; the spin still shows channel 0's 200.
    l = channel_dialog_lines(3, 5);
    v = channel_dialog_initial(l);
    EXPECT_EQ(v.spin.value, 200) << "channel 0's byte";

    // Type 85 reads the dialog channel's own byte, within a spin range of 5..250.
    module(4, 85, 16).channels[6].param = 99;
    l = channel_dialog_lines(4, 6);
    v = channel_dialog_initial(l);
    EXPECT_EQ(v.spin.value, 99);
    EXPECT_EQ(l.spin_min, 5);
    EXPECT_EQ(l.spin_max, 250);
}

// ---- Apply ----------------------------------------------------------------------------

struct apply_case {
    const char* name;
    int type, max_channels, channel;  // module in slot 1
    std::function<void()> setup;
    std::function<void(const channel_dialog_layout&, channel_dialog_values&)> edit;
    std::vector<scope_call> calls;
    std::function<void()> check;
};

// Channel 5 is set to range 2 before each case's setup. The recording case relies on it to show
// that ranges are not copied.
TEST_F(dialog_fixture, Apply) {
    const apply_case cases[] = {
        {"fewer channels: those beyond leave their traces, those below are attached again", 10, 8, 2,
         [] {
             // Count item 3 means 4 channels, so channel 6 is cut off and channel 1 stays. The
             // expected calls reattach channel 1 to index 0 first, then detach channel 6 from
             // index 1.
             on_trace(1, 1, 1);
             on_trace(1, 6, 2);
         },
         [](auto&, auto& v) { v.channels.value = 3; },
         {{0, 1, 1, 1}, {1, 0, 1, 6}},
         [] {
             EXPECT_EQ(rack_modules[1].n_channels, 4);
             EXPECT_EQ(trace_of(1, 1), 1);
             EXPECT_EQ(trace_of(1, 6), 0);
         }},
        {"a new range moves the channel to the first free trace, its own", 10, 8, 3,
         [] {
             // Traces 1 and 2 are taken. Once the detach frees trace 3, it is the first free one,
             // so the channel returns there. Range item 2 means range 1.
             on_trace(1, 0, 1);
             on_trace(1, 1, 2);
             on_trace(1, 3, 3);
         },
         [](auto&, auto& v) { v.range.value = 2; },
         {{2, 0, 1, 3}, {2, 1, 1, 3}},
         [] {
             EXPECT_EQ(trace_of(1, 3), 3);
             EXPECT_EQ(rack_modules[1].channels[3].range, 1);
         }},
        {"a new range moves the channel to a lower free trace", 10, 8, 3, [] { on_trace(1, 3, 3); },
         [](auto&, auto& v) { v.range.value = 2; }, {{2, 0, 1, 3}, {0, 1, 1, 3}},
         [] { EXPECT_EQ(trace_of(1, 3), 1); }},
        {"a new range with Oscilloscope unticked leaves no trace number behind", 10, 8, 3,
         [] { on_trace(1, 3, 3); },
         [](auto&, auto& v) {
             v.range.value = 2;
             v.osc.value = 0;
         },
         {{2, 0, 1, 3}}, [] { EXPECT_EQ(trace_of(1, 3), 0); }},
        {"Oscilloscope unticked", 10, 8, 3, [] { on_trace(1, 3, 2); },
         [](auto&, auto& v) { v.osc.value = 0; }, {{1, 0, 1, 3}}, [] { EXPECT_EQ(trace_of(1, 3), 0); }},
        {"Oscilloscope ticked takes the first free trace", 10, 8, 3, [] { on_trace(1, 0, 1); },
         [](auto&, auto& v) { v.osc.value = 1; }, {{1, 1, 1, 3}}, [] { EXPECT_EQ(trace_of(1, 3), 2); }},
        {"Oscilloscope ticked when the traces filled up meanwhile", 10, 8, 3, [] {},
         [](auto&, auto& v) {
             v.osc.value = 1;
             for (int t = 1; t <= 4; ++t) on_trace(1, 3 + t, t);
         },
         {}, [] { EXPECT_EQ(trace_of(1, 3), 0); }},
        {"Oscilloscope inactive is not applied", 10, 8, 3, [] {},
         [](auto&, auto& v) {
             v.osc.value = 1;
             v.osc.active = false;
         },
         {}, [] { EXPECT_EQ(trace_of(1, 3), 0); }},
        {"a new count with the same range applies the toggle", 10, 8, 2, [] {},
         [](auto&, auto& v) {
             v.channels.value = 3;
             v.osc.value = 1;
         },
         {{0, 1, 1, 2}}, [] { EXPECT_EQ(trace_of(1, 2), 1); }},
        {"a count that leaves the dialog's channel out applies no toggle", 10, 8, 6, [] {},
         [](auto&, auto& v) {
             v.channels.value = 3;
             v.osc.value = 1;
         },
         {}, [] { EXPECT_EQ(trace_of(1, 6), 0); }},
        {"saving channel 0 while channel 9 is marked and the count drops to 8", 10, 16, 0,
         [] { rack_modules[1].channels[9].app_flags = 0x10; },
         [](auto&, auto& v) {
             v.save.value = 1;
             v.channels.value = 4;
         },
         {},
         [] {
             EXPECT_TRUE(saved(1, 0));
             EXPECT_FALSE(saved(1, 9));
             EXPECT_EQ(save_module_mask(), 0x2u);
             EXPECT_EQ(can_write, std::vector<bool>{true});
         }},
        {"unsaving the only marked channel clears the slot and the write toggle", 10, 8, 2,
         [] {
             rack_modules[1].channels[2].app_flags = 0x10;
             set_save_module_mask(0x2);
         },
         [](auto&, auto& v) { v.save.value = 0; }, {},
         [] {
             EXPECT_FALSE(saved(1, 2));
             EXPECT_EQ(save_module_mask(), 0u);
             EXPECT_EQ(can_write, std::vector<bool>{false});
         }},
        {"an unchanged save mark leaves the mask alone", 10, 16, 0,
         [] {
             rack_modules[1].channels[9].app_flags = 0x10;
             set_save_module_mask(0x2);
         },
         [](auto&, auto& v) { v.channels.value = 4; }, {},
         [] {
             EXPECT_TRUE(saved(1, 9));
             EXPECT_EQ(save_module_mask(), 0x2u);
             EXPECT_TRUE(can_write.empty());
         }},
        {"type 16, channel 1, for all channels: channel 0's options stay", 16, 4, 1,
         [] { rack_modules[1].channels[0].param = 0x05; },
         [](auto&, auto& v) {
             v.apply_all.value = 1;
             v.range.value = 2;
         },
         {},
         [] {
             EXPECT_EQ(rack_modules[1].channels[0].param, 0x05);
             for (int c = 0; c < 4; ++c) EXPECT_EQ(rack_modules[1].channels[c].range, 1) << c;
         }},
        {"type 16, channel 0: the sensor toggles are the option bits", 16, 4, 0,
         [] { rack_modules[1].channels[0].param = 0xF0; },
         [](auto&, auto& v) {
             for (int k = 0; k < 4; ++k) v.options[size_t(k)].value = k == 0 || k == 2;
         },
         {}, [] { EXPECT_EQ(rack_modules[1].channels[0].param, 0x05); }},
        {"type 12, channel 0: the light toggles", 12, 8, 0, [] {},
         [](auto&, auto& v) { v.options[size_t(1)].value = 1; }, {},
         [] { EXPECT_EQ(rack_modules[1].channels[0].param, 0x02); }},
        {"type 31, channel 5: the capacitance is channel 0's byte", 31, 8, 5,
         [] { rack_modules[1].channels[5].param = 9; },
         [](auto&, auto& v) { v.spin.value = 200; }, {},
         [] {
             EXPECT_EQ(rack_modules[1].channels[0].param, 200);
             EXPECT_EQ(rack_modules[1].channels[5].param, 9);
         }},
        {"a module that applies to all: every range and potentiometer", 85, 16, 4,
         [] { rack_modules[1].flags = MODULE_APP_OPTION; },
         [](auto&, auto& v) {
             v.range.value = 3;
             v.spin.value = 77;
         },
         {},
         [] {
             for (int c = 0; c < 16; ++c) {
                 EXPECT_EQ(rack_modules[1].channels[c].range, 2) << c;
                 EXPECT_EQ(rack_modules[1].channels[c].param, 77) << c;
             }
         }},
        {"a potentiometer typed beyond its limit is taken at the limit", 85, 16, 4, [] {},
         [](auto&, auto& v) { v.spin.value = 300; }, {},
         [] { EXPECT_EQ(rack_modules[1].channels[4].param, 250); }},
        {"a recording keeps every range, also when applied to all", 10, 8, 2, [] { recorder_for_tests().write_state = write_phase::writing; },
         [](auto&, auto& v) {
             v.apply_all.value = 1;
             EXPECT_FALSE(v.range.active);
         },
         {},
         [] {
             for (int c = 0; c < 8; ++c) EXPECT_EQ(rack_modules[1].channels[c].range, c == 5 ? 2 : 0) << c;
         }},
        {"a refused configuration leaves the flags and the save marks as they were", 10, 8, 2,
         [] {
             // The library's last write knew channel 3 on trace 1 and saved; since then
             // channel 3 left its trace and channel 5 took trace 2.
             rack_modules[1].channels[3].app_flags = 0x11;
             shadow = rack_modules[1];
             rack_modules[1].channels[3].app_flags = 0;
             on_trace(1, 5, 2);
             refuse = true;
         },
         [](auto&, auto& v) {
             v.save.value = 1;
             v.channels.value = 3;
             v.osc.value = 1;
         },
         {},
         [] {
             EXPECT_EQ(trace_of(1, 3), 0);
             EXPECT_FALSE(saved(1, 3));
             EXPECT_EQ(trace_of(1, 5), 2);
             EXPECT_FALSE(saved(1, 2));
             EXPECT_EQ(save_module_mask(), 0u);
             EXPECT_EQ(can_write, (std::vector<bool>{true, false}));
             EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Cannot change number of channels while running"});
         }},
    };
    for (const apply_case& c : cases) {
        SetUp();
        module(1, c.type, c.max_channels);
        // Gives channel 5 a range other than the default before any case setup runs.
        rack_modules[1].channels[5].range = 2;
        c.setup();
        const channel_dialog_layout l = channel_dialog_lines(1, c.channel);
        channel_dialog_values v = channel_dialog_initial(l);
        c.edit(l, v);
        channel_dialog_apply(l, v);
        SCOPED_TRACE(c.name);
        // One configure call per Apply, even when no value changed.
        EXPECT_EQ(configure_calls, 1);
        EXPECT_EQ(scope.calls, c.calls);
        c.check();
    }
}

// ---- attaching ---------------------------------------------------------------------------

TEST_F(dialog_fixture, AttachingScalesToTheUnitsBase) {
    rack_module& m = module(3, 85, 16, 2500);
    m.channels[2].range = 1;  // millivolts
    // Entry 2 * 3 + 1 = 7 is channel 2 on range 1, the millivolt range.
    calib[3][N_RANGES * 2 + 1] = {0.5f, 0.25f};
    channel_to_trace(1, 1, 3, 2);
    EXPECT_EQ(scope.calls, (std::vector<scope_call>{{1, 1, 3, 2}}));
    EXPECT_EQ(scope.rate, 2500);
    // The span is the range width, 71.4264, times 1e-3 from the range's power of ten.
    EXPECT_DOUBLE_EQ(scope.span, double(35.7132f - -35.7132f) * 1e-3);
    EXPECT_DOUBLE_EQ(scope.base, 0.25e-3);
    EXPECT_DOUBLE_EQ(scope.gain, 0.5e-3);

    // Detaching passes on 0 together with the same rate and scaling as attaching.
    channel_to_trace(1, 0, 3, 2);
    EXPECT_EQ(std::get<1>(scope.calls.back()), 0);
    EXPECT_DOUBLE_EQ(scope.gain, 0.5e-3) << "a detach passes the same values";

    channel_to_trace(-1, 1, 3, 2);
    EXPECT_EQ(scope.calls.size(), 2u) << "trace -1 is ignored";

    // With no range entry or calibration to use, the gain passed on is 1.0.
    m.channels[2].range = 7;  // outside the module's table
    channel_to_trace(0, 1, 3, 2);
    EXPECT_EQ(scope.gain, 1.0);
}

}  // namespace
