// The configuration file: its name, typed values, loading what can be loaded, and
// how it is written.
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

#include "core/config.h"
#include "config_fixture.h"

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
    config = config_new(file);
    config_set_int(config, "g", "mask", int32_t(0x80000001u));
    config_set_double(config, "g", "d", 0.1 + 0.2);
    config_set_str(config, "g", "s", "a b=c");
    ASSERT_EQ(config_save(config), 0);
    load();
    EXPECT_EQ(uint32_t(config_get_int(config, "g", "mask", 0)), 0x80000001u);
    EXPECT_EQ(config_get_double(config, "g", "d", 0), 0.1 + 0.2);
    EXPECT_EQ(config_get_str(config, "g", "s", ""), "a b=c");
    EXPECT_EQ(config_get_int(config, "g", "s", 7), 7);
    EXPECT_EQ(config_get_int(config, "g", "absent", 7), 7);
    EXPECT_EQ(config_get_int(config, "nogroup", "mask", -3), -3);
    EXPECT_EQ(config_get_str(config, "g", "absent", "def"), "def");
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
    EXPECT_EQ(app::config_get_double(config, "file", "time", 0.5), c.time);
    EXPECT_EQ(app::config_get_int(config, "file", "mode", 1), c.file_mode);
    EXPECT_EQ(app::config_get_int(config, "table", "mode", 1), c.table_mode);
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
    EXPECT_EQ(app::config_get_int(config, "file", "mode", 1), 1);
    app::config_free(config);
    config = app::config_new("");
    EXPECT_EQ(app::config_load(config), -1);
    EXPECT_NE(app::config_save(config), 0);
}

TEST_F(config_fixture, AFileThatDidNotLoadCleanlyIsKeptBesideTheSavedOne) {
    const std::string original = "[file]\ntime=2\n; hand-written note\nmode=3\n";
    write_file(original);
    ASSERT_EQ(load(), 1);
    fake::calls.log.clear();
    app::config_set_int(config, "table", "mode", 2);
    ASSERT_EQ(app::config_save(config), 0);
    EXPECT_EQ(read(file + ".bak"), original);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Configuration file " + file +
                                                        " did not load cleanly: the original is kept as " + file +
                                                        ".bak"});
    ASSERT_EQ(load(), 0);  // what was saved reads cleanly, with every valid line
    EXPECT_EQ(app::config_get_double(config, "file", "time", 0), 2.0);
    EXPECT_EQ(app::config_get_int(config, "file", "mode", 0), 3);
    EXPECT_EQ(app::config_get_int(config, "table", "mode", 0), 2);
    // A clean file is saved over without a backup: the one kept stays the original.
    ASSERT_EQ(app::config_save(config), 0);
    EXPECT_EQ(read(file + ".bak"), original);
}

// Saves config in a child process whose files may not grow past `limit` bytes (a
// full disk); returns config_save's result there.
int save_with_size_limit(app::config_store* config, long limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{rlim_t(limit), rlim_t(limit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(100);
        _exit(app::config_save(config) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(config_fixture, ASaveThatFailsLeavesTheOriginalInPlace) {
    const std::string original = "[file]\ntime=2\n; hand-written note\nmode=3\n";
    write_file(original);
    ASSERT_EQ(load(), 1);
    app::config_set_str(config, "server", "ip", "127.0.0.1");
    ASSERT_EQ(save_with_size_limit(config, 8), 1);
    // The next start still finds the settings where it looks for them.
    EXPECT_EQ(read_file(), original);
    // A later save that succeeds still keeps the original beside it.
    ASSERT_EQ(app::config_save(config), 0);
    EXPECT_EQ(read(file + ".bak"), original);
}

TEST_F(config_fixture, ACleanFileIsSavedWithoutBackup) {
    write_file("[file]\ntime=2\n");
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(app::config_save(config), 0);
    EXPECT_FALSE(std::filesystem::exists(file + ".bak"));
}

}  // namespace
