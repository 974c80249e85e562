// The configuration file: its name, typed values, loading what can be loaded, the
// module settings it carries, and when it is written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "config_fixture.h"
#include "sampling/settings.h"

using namespace app;

namespace {

TEST(ConfigFile, NameFromProgramPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/scope/osc.exe", "/opt/scope/osc.cfg"},
        {"osc", "osc.cfg"},
        {".exe", ".exe.cfg"},
        {"osc.EXE", "osc.EXE.cfg"},
        {"a.exe", "a.cfg"},
        {"./build/tavo_osc", "./build/tavo_osc.cfg"},
    };
    for (auto [path, name] : cases) EXPECT_EQ(config_file_name(path), name) << path;
    EXPECT_EQ(config_file_name(nullptr), "");
    EXPECT_EQ(config_file_name(""), "");
}

TEST_F(config_fixture, TypedValuesRoundTripAndWrongTypesGiveDefaults) {
    app_config = config_new(file);
    config_set_int(app_config, "g", "mask", int32_t(0x80000001u));
    config_set_double(app_config, "g", "d", 0.1 + 0.2);
    config_set_str(app_config, "g", "s", "a b=c");
    ASSERT_EQ(config_save(app_config), 0);
    load();
    EXPECT_EQ(uint32_t(config_get_int(app_config, "g", "mask", 0)), 0x80000001u);
    EXPECT_EQ(config_get_double(app_config, "g", "d", 0), 0.1 + 0.2);
    EXPECT_EQ(config_get_str(app_config, "g", "s", ""), "a b=c");
    EXPECT_EQ(config_get_int(app_config, "g", "s", 7), 7);
    EXPECT_EQ(config_get_int(app_config, "g", "absent", 7), 7);
    EXPECT_EQ(config_get_int(app_config, "nogroup", "mask", -3), -3);
    EXPECT_EQ(config_get_str(app_config, "g", "absent", "def"), "def");
}

// ---- loading what can be loaded ------------------------------------------------------------

struct load_case {
    const char* name;
    const char* text;
    int result;                 // of config_load
    const char* skipped;        // the line numbers in the log, null: nothing logged
    double time;                // "file"/"time", default 0.5
    int file_mode, table_mode;  // defaults 1 and 1
};

// Test lists and failures show the case's name, not a dump of its bytes.
void PrintTo(const load_case& c, std::ostream* os) { *os << c.name; }

struct tolerant_load : config_fixture, ::testing::WithParamInterface<load_case> {};

TEST_P(tolerant_load, EveryValidLineIsReadAndSkippedLinesAreLogged) {
    const load_case& c = GetParam();
    write_file(c.text);
    EXPECT_EQ(load(), c.result);
    EXPECT_EQ(app::config_get_double(app::app_config, "file", "time", 0.5), c.time);
    EXPECT_EQ(app::config_get_int(app::app_config, "file", "mode", 1), c.file_mode);
    EXPECT_EQ(app::config_get_int(app::app_config, "table", "mode", 1), c.table_mode);
    if (c.skipped) {
        const std::string several = std::strchr(c.skipped, ',') ? "s" : "";
        EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Configuration file " + file + ": line" + several + " " +
                                                            c.skipped +
                                                            " skipped (not a group, key=value, comment or UTF-8 text)"});
    } else {
        EXPECT_TRUE(fake::calls.log.empty()) << fake::calls.log.front();
    }
}

const load_case load_cases[] = {
    {"clean_with_comments_and_crlf", "# kept\r\n[file]\r\ntime=2\r\n\r\nmode=3\r\n", 0, nullptr, 2, 3, 1},
    {"semicolon_line", "[file]\ntime=2\n; a note\nmode=3\n", 1, "3", 2, 3, 1},
    {"line_without_equals", "[file]\ntime=2\nnot a key\nmode=3\n", 1, "3", 2, 3, 1},
    {"invalid_utf8_line", "[file]\ntime=2\nmode=\xff" "3\n[table]\nmode=2\n", 1, "3", 2, 1, 2},
    {"key_before_any_group", "time=5\n[file]\ntime=2\n", 1, "1", 2, 1, 1},
    // The keys under a group header that cannot be read never land in the group before.
    {"broken_group_header_and_its_keys", "[file]\ntime=2\n[broken\nmode=3\n[table]\nmode=2\n", 1, "3, 4", 2, 1, 2},
    {"nothing_valid", "this is not a key file\n[", 1, "1, 2", 0.5, 1, 1},
    // White space is what Glib takes for it, also before the first group.
    {"form_feed_lines_before_a_group", "\f\n \f\t# note\n[file]\ntime=2\nmode=3\n", 0, nullptr, 2, 3, 1},
    {"group_header_after_white_space", " \t[file]\ntime=2\n\r[table]\nmode=2\n", 0, nullptr, 2, 1, 2},
    // Lines ending in several carriage returns (a file converted to CRLF more than once).
    {"repeated_carriage_returns", "[file]\r\r\r\ntime=2\r\r\r\nmode=3\r\r\n", 0, nullptr, 2, 3, 1},
    // Saved by an editor that marks UTF-8 with a byte order mark.
    {"byte_order_mark", "\xEF\xBB\xBF[file]\ntime=2\nmode=3\n", 0, nullptr, 2, 3, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, tolerant_load, ::testing::ValuesIn(load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(config_fixture, MissingOrNamelessFileLeavesDefaults) {
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(app::config_get_int(app::app_config, "file", "mode", 1), 1);
    app::config_free(app::app_config);
    app::app_config = app::config_new("");
    EXPECT_EQ(app::config_load(app::app_config), -1);
    EXPECT_NE(app::config_save(app::app_config), 0);
}

TEST_F(config_fixture, AFileThatDidNotLoadCleanlyIsKeptBesideTheSavedOne) {
    const std::string original = "[file]\ntime=2\n; hand-written note\nmode=3\n";
    write_file(original);
    ASSERT_EQ(load(), 1);
    fake::calls.log.clear();
    app::config_set_int(app::app_config, "table", "mode", 2);
    ASSERT_EQ(app::config_save(app::app_config), 0);
    EXPECT_EQ(read(file + ".bak"), original);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Configuration file " + file +
                                                        " did not load cleanly: the original is kept as " + file +
                                                        ".bak"});
    ASSERT_EQ(load(), 0);  // what was saved reads cleanly, with every valid line
    EXPECT_EQ(app::config_get_double(app::app_config, "file", "time", 0), 2.0);
    EXPECT_EQ(app::config_get_int(app::app_config, "file", "mode", 0), 3);
    EXPECT_EQ(app::config_get_int(app::app_config, "table", "mode", 0), 2);
    // A clean file is saved over without a backup: the one kept stays the original.
    ASSERT_EQ(app::config_save(app::app_config), 0);
    EXPECT_EQ(read(file + ".bak"), original);
}

// Saves app_config in a child process whose files may not grow past `limit` bytes (a
// full disk); returns config_save's result there.
int save_with_size_limit(long limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{rlim_t(limit), rlim_t(limit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(100);
        _exit(app::config_save(app::app_config) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(config_fixture, ASaveThatFailsLeavesTheOriginalInPlace) {
    const std::string original = "[file]\ntime=2\n; hand-written note\nmode=3\n";
    write_file(original);
    ASSERT_EQ(load(), 1);
    app::config_set_str(app::app_config, "server", "ip", "127.0.0.1");
    ASSERT_EQ(save_with_size_limit(8), 1);
    // The next start still finds the settings where it looks for them.
    EXPECT_EQ(read_file(), original);
    // A later save that succeeds still keeps the original beside it.
    ASSERT_EQ(app::config_save(app::app_config), 0);
    EXPECT_EQ(read(file + ".bak"), original);
}

TEST_F(config_fixture, ACleanFileIsSavedWithoutBackup) {
    write_file("[file]\ntime=2\n");
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(app::config_save(app::app_config), 0);
    EXPECT_FALSE(std::filesystem::exists(file + ".bak"));
}

TEST_F(config_fixture, SavedOnlyWhenThisRunConnected) {
    const std::string before = "[table]\nmode=1\n";
    write_file(before);
    load();
    app::config_set_int(app::app_config, "table", "mode", 2);
    app::not_connected = 1;
    EXPECT_NE(app::save_config_when_connected(), 0);
    EXPECT_EQ(read_file(), before);
    app::not_connected = 0;
    EXPECT_EQ(app::save_config_when_connected(), 0);
    EXPECT_NE(read_file().find("mode=2"), std::string::npos) << read_file();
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
    EXPECT_EQ(save_module_mask, (1u << 0) | (1u << 5));
    EXPECT_EQ(app::clock_divisor, 480);
    EXPECT_EQ(max_rate_hz, 500000.0);
    EXPECT_DOUBLE_EQ(rate_khz, 100.0);
}

TEST_F(config_fixture, AbsentRangeKeySetsRangeZero) {
    fake::put_module(1, 10, 4, 4);
    rack_modules[1].channels[2].range = 3;
    write_file("[module_1]\ntype=10\n");
    load();
    load_module_settings();
    EXPECT_EQ(rack_modules[1].channels[2].range, 0);
    EXPECT_EQ(rack_modules[1].n_channels, 4);
    EXPECT_EQ(app::clock_divisor, 96);  // default: the minimum divisor
}

TEST_F(config_fixture, StoredSettingsReadBackAndSavedOnlyWhenAsked) {
    fake::put_module(0, 10, 8, 4);
    fake::put_module(4, 31, 1, 2);
    rack_modules[0].n_channels = 2;
    rack_modules[0].channels[1].range = 3;
    rack_modules[0].channels[6].range = 2;
    rack_modules[0].channels[7].app_flags = 0x10;  // inactive channel, still written
    rack_modules[0].channels[0].app_flags = 0x11;
    rack_modules[4].channels[0].param = 0x42;
    rack_modules[4].channels[0].app_flags = 0x10;  // one channel: save always 0
    write_duration = 2.5;
    write_trigger_mode = 3;
    app::clock_divisor = 200;
    table_mode = 2;
    std::strcpy(server_ip, "127.0.1.9");
    write_file("[module_6]\ntype=12\nn_channels=3\n");  // slot 6 is empty now: kept
    load();
    store_settings();
    ASSERT_EQ(config_save(app_config), 0);
    load();
    EXPECT_EQ(config_get_int(app_config, "module_0", "type", 0), 10);
    EXPECT_EQ(config_get_int(app_config, "module_0", "n_channels", 0), 2);
    EXPECT_EQ(config_get_int(app_config, "module_0", "ranges_0", 0), 0x0300);
    EXPECT_EQ(config_get_int(app_config, "module_0", "ranges_4", 0), 0x00020000);
    EXPECT_EQ(config_get_int(app_config, "module_0", "save", 0), 0x81);
    EXPECT_EQ(config_get_int(app_config, "module_4", "save", -1), 0);
    EXPECT_EQ(config_get_int(app_config, "module_4", "misc0", 0), 0x42);
    EXPECT_EQ(config_get_int(app_config, "module_4", "ranges_0", -1), -1);
    EXPECT_EQ(config_get_int(app_config, "module_6", "n_channels", 0), 3);
    EXPECT_EQ(config_get_double(app_config, "file", "time", 0), 2.5);
    EXPECT_EQ(config_get_int(app_config, "file", "mode", 0), 3);
    EXPECT_EQ(config_get_int(app_config, "clock", "div", 0), 200);
    EXPECT_EQ(config_get_int(app_config, "table", "mode", 0), 2);
    EXPECT_EQ(config_get_str(app_config, "server", "ip", ""), "127.0.1.9");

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
