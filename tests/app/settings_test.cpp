// The toolkit-free logic of the settings and file-settings dialogs, the clock
// divisor, and what the start-up decides from the rack.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_state.h"
#include "config_fixture.h"
#include "fake_parts.h"
#include "lib_state.h"
#include "core/placement.h"
#include "sampling/settings.h"

using namespace app;

namespace {

// Limits of 96 to 65535 at a 48 MHz base clock, and a requested divisor of 5 below the minimum:
// the expected result raises it to 96, the rack reports 96 too, and the rate works out to 48e6 /
// 96 = 500 kHz, kept in kHz.
TEST_F(config_fixture, ApplyClockDivisorTakesTheViolatedLimitOrTheDivisorInForce) {
    min_clock_divisor = 96;
    max_clock_divisor = 65535;
    base_clock_hz = 48e6;
    // The fake library is given the same divisor limits, so it accepts the raised divisor.
    lib_state::set_clock(96, 65535, 200);
    app::clock_divisor = 5;
    EXPECT_EQ(apply_clock_divisor(), 0);
    EXPECT_EQ(app::clock_divisor, 96);
    EXPECT_EQ(rack_get_clock(nullptr, nullptr, nullptr), 96);  // the limit is what the rack runs at
    EXPECT_DOUBLE_EQ(rate_khz, 500.0);
    EXPECT_EQ(rack_failed, 0);

    lib_state::set_running(true);  // refused: the divisor in force stays, never a negative one
    app::clock_divisor = 480;
    // A change while the library counts the rack as running must return a negative value. The
    // divisor stays at 96 and the rate at 500 kHz, exactly one log line is recorded, and
    // rack_failed becomes 1.
    EXPECT_LT(apply_clock_divisor(), 0);
    EXPECT_EQ(app::clock_divisor, 96);
    EXPECT_DOUBLE_EQ(rate_khz, 500.0);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Clock divisor: Cannot change clock divisor while running"});
    EXPECT_EQ(rack_failed, 1);
    // Put back, because later tests expect a stopped library.
    lib_state::set_running(false);
}

// One row of the Apply table: the two texts as typed in the dialog, the flags Apply should return,
// and the divisor and address expected after it. The last fields have defaults, so most rows list
// only their first eleven values.
struct apply_case {
    const char* name;
    const char* divisor;  // null: no divisor row
    const char* ip;
    bool invalid_divisor, invalid_ip, close, retitle, restart;
    int clock_after;
    const char* ip_after;
    // The address in force before Apply. The raw-mode rows set it to a "raw:" address.
    const char* ip_before = "127.0.0.1";
    // Session state before Apply. Either one set to 1 turns an unchanged address into a restart,
    // as the rows below show.
    int not_connected = 0, rack_failed = 0;
    bool library_running = false;  // a stop failed: the library still counts the rack as running
};

// Test lists and failures show the case's name, not a dump of its bytes.
void PrintTo(const apply_case& c, std::ostream* os) { *os << c.name; }

// Joins the configuration fixture to the table, so each row of apply_cases runs as a test of its
// own.
struct settings_apply_test : config_fixture, ::testing::WithParamInterface<apply_case> {};

// Every row starts from divisor 96 within 96..65535 at 48 MHz, with the row's address and session
// flags and acquisition on. A restart is checked through restart_requested and through acquiring
// dropping to 0.
TEST_P(settings_apply_test, DecidesWhatApplyDoes) {
    const apply_case& c = GetParam();
    base_clock_hz = 48e6;
    min_clock_divisor = 96;
    max_clock_divisor = 65535;
    std::strcpy(server_ip, c.ip_before);
    app::clock_divisor = 96;
    not_connected = c.not_connected;
    rack_failed = c.rack_failed;
    acquiring = 1;
    lib_state::set_running(c.library_running);
    settings_outcome out = settings_apply(c.divisor, c.ip);
    // Reset straight after the call, so a failing expectation below cannot leave the fake library
    // running.
    lib_state::set_running(false);
    EXPECT_EQ(out.invalid_divisor, c.invalid_divisor);
    EXPECT_EQ(out.invalid_ip, c.invalid_ip);
    EXPECT_EQ(out.close, c.close);
    EXPECT_EQ(out.retitle, c.retitle);
    EXPECT_EQ(restart_requested, c.restart ? 1 : 0);
    EXPECT_EQ(acquiring, c.restart ? 0 : 1);
    EXPECT_EQ(app::clock_divisor, c.clock_after);
    EXPECT_STREQ(server_ip, c.ip_after);
}

const apply_case apply_cases[] = {
    {"values_in_force", "96", "127.0.0.1", false, false, true, false, false, 96, "127.0.0.1"},
    {"divisor_below_the_limit", "95", "127.0.0.1", true, false, false, false, false, 96, "127.0.0.1"},
    {"divisor_and_address_wrong", "65536", "1.2.3", true, true, false, false, false, 96, "127.0.0.1"},
    {"divisor_empty", "", "127.0.0.1", true, false, false, false, false, 96, "127.0.0.1"},
    {"address_out_of_range", "96", "300.1.1.1", false, true, false, false, false, 96, "127.0.0.1"},
    {"address_empty", "96", "", false, true, false, false, false, 96, "127.0.0.1"},
    {"new_address_restarts", "96", "127.0.1.5", false, false, true, false, true, 96, "127.0.1.5"},
    {"new_divisor_retitles", "480", "127.0.0.1", false, false, true, true, false, 480, "127.0.0.1"},
    {"no_divisor_row_new_address", nullptr, "10.0.0.1", false, false, true, false, true, 96, "10.0.0.1"},
    {"no_divisor_row_bad_address", nullptr, "x", false, true, false, false, false, 96, "127.0.0.1"},
    // Without a working connection the same address connects again.
    {"same_address_never_connected", nullptr, "127.0.0.1", false, false, true, false, true, 96, "127.0.0.1",
     "127.0.0.1", 1, 0},
    {"same_address_after_a_failure", "96", "127.0.0.1", false, false, true, false, true, 96, "127.0.0.1",
     "127.0.0.1", 0, 1},
    // After a failed stop the library refuses a divisor; the next run applies what this
    // one stored.
    {"new_divisor_with_a_reconnection", "480", "127.0.0.1", false, false, true, false, true, 480, "127.0.0.1",
     "127.0.0.1", 0, 1, true},
    // Service mode: the dialog shows the "raw:" address and takes it back unchanged.
    {"raw_address_unchanged", "96", "raw:127.0.0.1", false, false, true, false, false, 96, "raw:127.0.0.1",
     "raw:127.0.0.1"},
    {"raw_to_plain_restarts", "96", "127.0.0.1", false, false, true, false, true, 96, "127.0.0.1", "raw:127.0.0.1"},
    {"plain_to_raw_restarts", "96", "raw:127.0.0.1", false, false, true, false, true, 96, "raw:127.0.0.1"},
    {"raw_bad_address", "96", "raw:1.2.3", false, true, false, false, false, 96, "127.0.0.1"},
    {"longest_raw_address", "96", "raw:255.255.255.255", false, false, true, false, true, 96,
     "raw:255.255.255.255"},
};
// Each instance is named after its row, so a failure reads, for example,
// Cases/settings_apply_test.DecidesWhatApplyDoes/new_address_restarts.
INSTANTIATE_TEST_SUITE_P(Cases, settings_apply_test, ::testing::ValuesIn(apply_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text is the rate in kHz, a newline, then the address. The rate comes from rate_khz, set
// directly here.
TEST(SettingsLogic, StatusTextShowsRateAndAddress) {
    app::clock_divisor = 480;
    rate_khz = 100;
    std::strcpy(server_ip, "127.0.0.1");
    EXPECT_EQ(rate_and_address_text(), "100 kHz\n127.0.0.1");
}

TEST(SettingsLogic, ServerAddressKeepsFifteenCharactersBehindTheRawPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"255.255.255.255.99", "255.255.255.255"},
        {"raw:255.255.255.255", "raw:255.255.255.255"},
        {"raw:255.255.255.255.99", "raw:255.255.255.255"},
        {"raw:", "raw:"},
        {"RAW:1.2.3.4", "RAW:1.2.3.4"},  // not the prefix: cut like any text
        {"", ""},
        // A cut never splits a character: the file, the labels and the log take UTF-8 only.
        {"192.168.100.2\u00E9x", "192.168.100.2\u00E9"},
        {"raw:192.168.100.2\uFEFF", "raw:192.168.100.2"},
        {"192.168.100.23\uFEFF", "192.168.100.23"},
    };
    for (auto [text, kept] : cases) {
        set_server_ip(text);
        EXPECT_STREQ(server_ip, kept) << text;
    }
    // server_ip is global, so a plain address is put back for the tests that follow.
    set_server_ip("127.0.0.1");
}

// autobalance_count at -1 hides the row and 0 shows it. Equal minimum and maximum divisors (96 and
// 96) also hide it, since then there is nothing to choose.
TEST(SettingsLogic, DivisorRowNeedsAModuleAndDistinctLimits) {
    autobalance_count = -1;
    min_clock_divisor = 96;
    max_clock_divisor = 1000;
    EXPECT_FALSE(divisor_row_exists());
    autobalance_count = 0;
    EXPECT_TRUE(divisor_row_exists());
    max_clock_divisor = 96;
    EXPECT_FALSE(divisor_row_exists());
    // Left at -1 for the tests that follow.
    autobalance_count = -1;
}

// Only ASCII digits pass, and never as a leading zero. "0" may follow a digit ("1" at 1, "96" at
// 1, "10" at the end), but not at position 0 or into empty text. Position 7 in "96" and -1 both
// insert at the end. An empty insert is always allowed.
TEST(SettingsLogic, DivisorTextTakesOnlyNumbersFromOne) {
    struct insert_case {
        const char* current;
        int pos;  // -1: the end, as the toolkit may pass it
        const char* text;
        bool allowed;
    };
    const insert_case cases[] = {
        {"", 0, "1", true},     {"", 0, "0", false},    {"", -1, "0", false},  {"", 0, "05", false},
        {"", 0, "480", true},   {"1", 1, "0", true},    {"10", -1, "0", true}, {"96", 0, "0", false},
        {"96", 1, "0", true},   {"96", 7, "0", true},   {"96", 0, "1", true},  {"", 0, "1a2", false},
        {"12", 2, " ", false},  {"12", 2, "-1", false}, {"", 0, "+5", false},  {"12", 1, "", true},
        {"", 0, "Ù£", false},  // a non-ASCII digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(divisor_insert_allowed(c.current, c.pos, c.text), c.allowed)
            << "[" << c.current << "] at " << c.pos << " + [" << c.text << "]";
}

// A step adds step times 0.01 to the leading number of the text and floors the result at 0.
// "0.005" minus one step gives 0, and "-3" plus one step gives 0. "abc" counts as 0, so it becomes
// 0.01, and "2x" reads as 2, giving 2.01. At 1e20 the 0.01 is lost in the double, and the result
// prints as "1e+20".
TEST(SettingsLogic, DurationSpinStepsByHundredthsAndClamps) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"0", 1, "0.01"},   {"0.5", 1, "0.51"}, {"0.5", -1, "0.49"}, {"0", -1, "0"},
        {"0.005", -1, "0"}, {"abc", 1, "0.01"}, {"1e20", 1, "1e+20"}, {"-3", 1, "0"},
        {"2x", 1, "2.01"},
    };
    for (auto [text, step, expect] : cases) EXPECT_EQ(duration_spin_value(text, step), expect) << text << step;
}

// The duration text is parsed as seconds. Non-numbers, negatives, NaN and -inf all give 0, and
// 1e300 is capped at 1e20. table_mode_select(2, 0) leaves the mode at 1 while (2, 1) sets it to 2,
// so the second argument decides whether the choice takes effect.
TEST(SettingsLogic, FileSettingsAndTableMode) {
    file_settings_apply("12.5", 3);
    EXPECT_EQ(write_duration, 12.5);
    EXPECT_EQ(write_trigger_mode, 3);
    file_settings_apply("no", 0);
    EXPECT_EQ(write_duration, 0.0);
    EXPECT_EQ(write_trigger_mode, 0);
    // A negative duration would end every recording at its first sample.
    for (const char* text : {"-5", "nan", "-inf"}) {
        file_settings_apply(text, 1);
        EXPECT_EQ(write_duration, 0.0) << text;
    }
    file_settings_apply("1e300", 1);
    EXPECT_EQ(write_duration, 1e20);
    table_mode = 1;
    table_mode_select(2, 0);
    EXPECT_EQ(table_mode, 1);
    table_mode_select(2, 1);
    EXPECT_EQ(table_mode, 2);
    write_trigger_mode = 1;
}

// The version is the number right after "_v" in the device listing. "v3.0" gives 3 and "v2.1"
// gives 2. A non-digit there, an error text or an empty string gives 1.
TEST(StartUp, HardwareVersionFromDeviceListing) {
    EXPECT_EQ(hardware_version("Device: DI_VIDI_v3.0 rack_sim\nslot 0: tavo10"), 3);
    EXPECT_EQ(hardware_version("Device: DI_VIDI_v2.1"), 2);
    EXPECT_EQ(hardware_version("Device: DI_VIDI_vX."), 1);
    EXPECT_EQ(hardware_version("Connect to server: Connection refused"), 1);
    EXPECT_EQ(hardware_version(""), 1);
}

// Slot 2 holds a 4-channel module. Only trace 0 (slot 2, channel 3) exists on the rack; it is
// attached, and that channel's flags go from 0x14 to 0x11. Traces 2 (slot 9) and 3 (channel 4,
// past the module's last) are recorded through set_trace with their stored slot and channel. Trace
// 1, with slot -1, is left out of both lists.
TEST(StartUp, TraceReattachmentKeepsSourcesTheRackLacks) {
    fake::reset_app();
    fake::put_module(2, 10, 8, 4);
    rack_modules[2].n_channels = 4;
    rack_modules[2].channels[3].app_flags = 0x10 | 0x4;
    const int slots[4] = {2, 7, 9, 2};
    const int channels[4] = {3, 3, 0, 4};  // slot 7 empty, slot 9 absent, channel 4 inactive
    for (int i = 0; i < 4; ++i) fake::calls.stored_slot[i] = slots[i], fake::calls.stored_channel[i] = channels[i];
    fake::calls.stored_slot[1] = -1;  // trace 1 without a source
    reattach_traces(4);
    EXPECT_EQ(rack_modules[2].channels[3].app_flags, 0x10 | 1);
    using t = std::tuple<int, int, int, int>;
    EXPECT_EQ(fake::calls.attached, (std::vector<t>{t{0, 1, 2, 3}}));
    EXPECT_EQ(fake::calls.set_trace, (std::vector<t>{t{2, 0, 9, 0}, t{3, 0, 2, 4}}));
}

// With no connection, nothing is attached. Every trace whose stored slot is not -1 goes through
// set_trace with its stored slot and channel, and trace 1 is skipped.
TEST(StartUp, WithoutAConnectionEveryTraceWithASourceIsDetachedAndKeepsIt) {
    fake::reset_app();
    const int slots[4] = {2, -1, 9, 0};
    const int channels[4] = {3, -1, 0, 1};
    for (int i = 0; i < 4; ++i) fake::calls.stored_slot[i] = slots[i], fake::calls.stored_channel[i] = channels[i];
    detach_traces(4);
    using t = std::tuple<int, int, int, int>;
    EXPECT_TRUE(fake::calls.attached.empty());
    EXPECT_EQ(fake::calls.set_trace, (std::vector<t>{t{0, 0, 2, 3}, t{2, 0, 9, 0}, t{3, 0, 0, 1}}));
}

// With no module the census is -1. A module put with 10 as its second argument counts as none (0).
// Two modules put with 85 count 2.
TEST(StartUp, ModuleCensusCountsBridgesOrNoModule) {
    fake::reset_app();
    EXPECT_EQ(module_census(), -1);
    fake::put_module(4, 10, 8, 4);
    EXPECT_EQ(module_census(), 0);
    fake::put_module(0, 85, 16, 4);
    fake::put_module(7, 85, 16, 4);
    EXPECT_EQ(module_census(), 2);
}

// stored is the rectangle as read back, and placed is the one expected after clamping to the work
// area.
struct placement_case {
    const char* name;
    rect stored, placed;
};

// Test lists and failures show the case's name, not a dump of its bytes.
void PrintTo(const placement_case& c, std::ostream* os) { *os << c.name; }

struct window_placement : ::testing::TestWithParam<placement_case> {};

// A work area of 1280 x 1000 below a 24-pixel panel.
TEST_P(window_placement, StaysOnTheWorkArea) {
    // x, y, width, height: the area covers y from 24 to 1024 and x from 0 to 1280.
    const rect area{0, 24, 1280, 1000};
    const rect r = clamp_placement(GetParam().stored, area);
    const rect& e = GetParam().placed;
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::tie(e.x, e.y, e.width, e.height));
}

// "far_right_and_below" at 30000 is pulled back to x = 1280 - 800 = 480 and y = 24 + 1000 - 600 =
// 424. "too_wide" shrinks to 1280 wide at x 0, and "too_tall" shrinks to 1000 high at y 24. A
// negative size passes through unchanged.
const placement_case placement_cases[] = {
    {"inside", {100, 200, 800, 600}, {100, 200, 800, 600}},
    {"too_wide", {100, 200, 100000, 600}, {0, 200, 1280, 600}},
    {"too_tall", {100, 200, 800, 5000}, {100, 24, 800, 1000}},
    {"far_right_and_below", {30000, 30000, 800, 600}, {480, 424, 800, 600}},
    {"far_left_and_above", {-5000, -5000, 800, 600}, {0, 24, 800, 600}},
    {"under_the_panel", {10, 0, 800, 600}, {10, 24, 800, 600}},
    {"negative_size", {100, 100, -5, -5}, {100, 100, -5, -5}},
};
INSTANTIATE_TEST_SUITE_P(Cases, window_placement, ::testing::ValuesIn(placement_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
