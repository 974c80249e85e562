// The rack's settings the application keeps: the stored module settings, the clock
// divisor, and the toolkit-free logic of the settings dialog.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "config_fixture.h"
#include "core/config.h"
#include "core/modules.h"
#include "core/session.h"
#include "fake_parts.h"
#include "sampling/control.h"
#include "sampling/rack_settings.h"

using namespace app;

namespace {

TEST_F(config_fixture, ApplyClockDivisorTakesTheViolatedLimitOrTheDivisorInForce) {
    rack_testing::set_clock(96, 65535, 200);
    rack_settings_for_tests().clock_divisor = 5;
    EXPECT_EQ(apply_clock_divisor(), 0);
    EXPECT_EQ(rack_settings().clock_divisor, 96);
    EXPECT_EQ(rack_get_clock(nullptr, nullptr, nullptr), 96);  // the limit is what the rack runs at
    EXPECT_DOUBLE_EQ(rate_khz(), 500.0);
    EXPECT_EQ(session().rack_failed, 0);

    rack_testing::set_running(true);  // refused: the divisor in force stays, never a negative one
    rack_settings_for_tests().clock_divisor = 480;
    int control[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, control), 0);
    rack_testing::set_control_socket(control[0]);  // connected: a new connection would not help
    EXPECT_LT(apply_clock_divisor(), 0);
    EXPECT_EQ(rack_settings().clock_divisor, 96);
    EXPECT_DOUBLE_EQ(rate_khz(), 500.0);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Clock divisor: Cannot change clock divisor while running"});
    EXPECT_EQ(session().rack_failed, 1);
    rack_testing::set_running(false);
    rack_testing::set_control_socket(-1);
    close(control[0]);
    close(control[1]);
}

struct apply_case {
    const char* name;
    const char* divisor;  // null: no divisor row
    const char* ip;
    bool invalid_divisor, invalid_ip, close, retitle, restart;
    int clock_after;
    const char* ip_after;
    const char* ip_before = "127.0.0.1";
    int not_connected = 0, rack_failed = 0;
    bool library_running = false;  // a stop failed: the library still counts the rack as running
};

// Test lists and failures show the case's name, not a dump of its bytes.
void PrintTo(const apply_case& c, std::ostream* os) { *os << c.name; }

struct settings_apply_test : config_fixture, ::testing::WithParamInterface<apply_case> {};

TEST_P(settings_apply_test, DecidesWhatApplyDoes) {
    const apply_case& c = GetParam();
    set_server_ip(c.ip_before);
    rack_settings_for_tests().clock_divisor = 96;
    session_for_tests().not_connected = c.not_connected;
    session_for_tests().rack_failed = c.rack_failed;
    acquisition_for_tests().acquiring = 1;
    rack_testing::set_running(c.library_running);
    settings_outcome out = settings_apply(c.divisor, c.ip);
    rack_testing::set_running(false);
    EXPECT_EQ(out.invalid_divisor, c.invalid_divisor);
    EXPECT_EQ(out.invalid_ip, c.invalid_ip);
    EXPECT_EQ(out.close, c.close);
    EXPECT_EQ(out.retitle, c.retitle);
    EXPECT_EQ(session().restart_requested, c.restart ? 1 : 0);
    EXPECT_EQ(acquisition().acquiring, c.restart ? 0 : 1);
    EXPECT_EQ(rack_settings().clock_divisor, c.clock_after);
    EXPECT_STREQ(session().server_ip, c.ip_after);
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
INSTANTIATE_TEST_SUITE_P(Cases, settings_apply_test, ::testing::ValuesIn(apply_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(config_fixture, StatusTextShowsRateAndAddress) {
    rack_settings_for_tests().clock_divisor = 480;
    set_server_ip("127.0.0.1");
    EXPECT_EQ(rate_and_address_text(), "100 kHz\n127.0.0.1");
}

TEST_F(config_fixture, DivisorRowNeedsAModuleAndDistinctLimits) {
    rack_testing::set_clock(96, 1000, 96);
    set_autobalance_count(-1);
    EXPECT_FALSE(divisor_row_exists());
    set_autobalance_count(0);
    EXPECT_TRUE(divisor_row_exists());
    rack_testing::set_clock(96, 96, 96);
    EXPECT_FALSE(divisor_row_exists());
}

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

struct channel_count_case {
    const char* name;
    const char* stored;  // the n_channels line, or "" for none
    int n_channels;      // after loading; the module's default is 8
    const char* log;     // null: nothing logged
};

// Test lists and failures show the case's name, not a dump of its bytes.
void PrintTo(const channel_count_case& c, std::ostream* os) { *os << c.name; }

struct stored_channel_count : config_fixture, ::testing::WithParamInterface<channel_count_case> {};

TEST_P(stored_channel_count, OnlyAPowerOfTwoWithinTheModuleIsApplied) {
    const channel_count_case& c = GetParam();
    fake::put_module(3, 10, 8, 4);
    write_file(std::string("[module_3]\ntype=10\n") + c.stored + "\n");
    load();
    app::load_module_settings();
    EXPECT_EQ(rack_modules[3].n_channels, c.n_channels);
    if (c.log)
        EXPECT_EQ(fake::calls.log, std::vector<std::string>{c.log});
    else
        EXPECT_TRUE(fake::calls.log.empty()) << fake::calls.log.front();
}

const channel_count_case channel_count_cases[] = {
    {"absent", "", 8, nullptr},
    {"four", "n_channels=4", 4, nullptr},
    {"one", "n_channels=1", 1, nullptr},
    {"three", "n_channels=3", 8, "Slot 3: stored channel count 3 ignored, 8 channels active"},
    {"six", "n_channels=6", 8, "Slot 3: stored channel count 6 ignored, 8 channels active"},
    {"above_the_module", "n_channels=16", 8, "Slot 3: stored channel count 16 ignored, 8 channels active"},
    {"negative", "n_channels=-2", 8, "Slot 3: stored channel count -2 ignored, 8 channels active"},
};
INSTANTIATE_TEST_SUITE_P(Cases, stored_channel_count, ::testing::ValuesIn(channel_count_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(config_fixture, ModuleSettingsAreAppliedOnlyWhereTheyFit) {
    fake::put_module(0, 10, 8, 4);   // 8 channels, 4 ranges
    fake::put_module(2, 31, 1, 2);   // one channel, misc0 applies
    fake::put_module(3, 17, 4, 3);   // a group of another type in the file
    fake::put_module(5, 34, 3, 2);   // 3 channels: no ranges or save keys
    write_file(
        "[module_0]\ntype=10\nn_channels=4\nsave=" + std::to_string(0x0000008F) +
        "\nranges_0=" + std::to_string(0x01020300) + "\nranges_4=" + std::to_string(0x00040907) +
        "\n[module_2]\ntype=31\nmisc0=" + std::to_string(0x1AB) +
        "\n[module_3]\ntype=99\nn_channels=2\nranges_0=16843009\n"
        "[module_5]\ntype=34\nn_channels=9\nsave=7\n[clock]\ndiv=480\n");
    rack_modules[0].channels[4].range = 1;
    rack_modules[0].channels[5].range = 1;
    load();
    load_module_settings();

    const rack_module& m = rack_modules[0];
    EXPECT_EQ(m.n_channels, 4);
    const int ranges[8] = {0, 3, 2, 1, 1, 1, 0, 0};  // 7, 9 and 4 are not below n_ranges 4
    for (int c = 0; c < 8; ++c) EXPECT_EQ(m.channels[c].range, ranges[c]) << c;
    // save bits 0..3 and 7: channel 7 is not active and stays unmarked.
    for (int c = 0; c < 8; ++c) EXPECT_EQ((m.channels[c].app_flags & 0x10) != 0, c < 4) << c;
    EXPECT_EQ(rack_modules[2].channels[0].param, 0xAB);
    EXPECT_EQ(rack_modules[3].n_channels, 4);  // other type: ignored
    EXPECT_EQ(rack_modules[3].channels[0].range, 0);
    EXPECT_EQ(rack_modules[5].n_channels, 3);  // 9 > max_channels
    EXPECT_EQ(rack_modules[5].channels[0].app_flags, 0);
    // save nonzero marks the slot even for a module that cannot be marked.
    EXPECT_EQ(save_module_mask(), (1u << 0) | (1u << 5));
    EXPECT_EQ(rack_settings().clock_divisor, 480);
    EXPECT_EQ(max_rate_hz(), 500000.0);
    EXPECT_DOUBLE_EQ(rate_khz(), 100.0);
}

TEST_F(config_fixture, AbsentRangeKeySetsRangeZero) {
    fake::put_module(1, 10, 4, 4);
    rack_modules[1].channels[2].range = 3;
    write_file("[module_1]\ntype=10\n");
    load();
    load_module_settings();
    EXPECT_EQ(rack_modules[1].channels[2].range, 0);
    EXPECT_EQ(rack_modules[1].n_channels, 4);
    EXPECT_EQ(rack_settings().clock_divisor, 96);  // default: the minimum divisor
}

TEST_F(config_fixture, StoredModuleSettingsReadBack) {
    fake::put_module(0, 10, 8, 4);
    fake::put_module(4, 31, 1, 2);
    rack_modules[0].n_channels = 2;
    rack_modules[0].channels[1].range = 3;
    rack_modules[0].channels[6].range = 2;
    rack_modules[0].channels[7].app_flags = 0x10;  // inactive channel, still written
    rack_modules[0].channels[0].app_flags = 0x11;
    rack_modules[4].channels[0].param = 0x42;
    rack_modules[4].channels[0].app_flags = 0x10;  // one channel: save always 0
    write_file("[module_6]\ntype=12\nn_channels=3\n");  // slot 6 is empty now: kept
    load();
    rack_settings_for_tests().clock_divisor = 200;
    store_module_settings(config);
    store_clock_divisor(config);
    ASSERT_EQ(config_save(config), 0);
    load();
    EXPECT_EQ(config_get_int(config, "module_0", "type", 0), 10);
    EXPECT_EQ(config_get_int(config, "module_0", "n_channels", 0), 2);
    EXPECT_EQ(config_get_int(config, "module_0", "ranges_0", 0), 0x0300);
    EXPECT_EQ(config_get_int(config, "module_0", "ranges_4", 0), 0x00020000);
    EXPECT_EQ(config_get_int(config, "module_0", "save", 0), 0x81);
    EXPECT_EQ(config_get_int(config, "module_4", "save", -1), 0);
    EXPECT_EQ(config_get_int(config, "module_4", "misc0", 0), 0x42);
    EXPECT_EQ(config_get_int(config, "module_4", "ranges_0", -1), -1);
    EXPECT_EQ(config_get_int(config, "module_6", "n_channels", 0), 3);
    EXPECT_EQ(config_get_int(config, "clock", "div", 0), 200);

    // And the module settings come back on the next discovery.
    std::memset(rack_modules, 0, sizeof rack_modules);
    fake::put_module(0, 10, 8, 4);
    load_module_settings();
    EXPECT_EQ(rack_modules[0].n_channels, 2);
    EXPECT_EQ(rack_modules[0].channels[1].range, 3);
    EXPECT_EQ(rack_modules[0].channels[6].range, 2);
    EXPECT_EQ(rack_modules[0].channels[0].app_flags, 0x10);
    EXPECT_EQ(rack_modules[0].channels[7].app_flags, 0);
}

}  // namespace
