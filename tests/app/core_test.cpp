// The application's logic without a display: command line, configuration file,
// settings logic, sample processing and the statistics line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app_state.h"
#include "cmdline.h"
#include "config.h"
#include "parts.h"
#include "process.h"
#include "rack_internal.h"
#include "settings.h"
#include "views/views.h"

using namespace app;

// ---- recording fakes of the neighbouring parts ------------------------------------------
namespace {
struct osc_sample {
    int trace;
    uint32_t code;
    double time;
    bool operator==(const osc_sample&) const = default;
};
struct fakes_t {
    std::vector<uint32_t> written;
    int write_stops = 0;
    int write_starts = 0;
    std::vector<osc_sample> osc;
    std::vector<int> edges;
    int ticks = 0;
    int repaints = 0;
    std::vector<std::tuple<int, int, int, int>> attached;  // trace, on, slot, channel
    std::vector<std::tuple<int, int, int, int>> set_trace;  // trace, on, slot, channel
    int stored_slot[4] = {-1, -1, -1, -1}, stored_channel[4] = {-1, -1, -1, -1};
    std::vector<std::string> log;
} fakes;

void log_capture(const char* text) { fakes.log.push_back(text); }
}  // namespace

namespace app {
void table_repaint() { ++fakes.repaints; }
void write_start() { ++fakes.write_starts; }
void write_sample(uint32_t word) { fakes.written.push_back(word); }
void write_stop() {
    ++fakes.write_stops;
    write_state = 0;
}
void channel_to_trace(int trace, int on, int slot, int channel) { fakes.attached.emplace_back(trace, on, slot, channel); }
const vdiv_step vdiv_steps[] = {{nullptr, 0}};
void osc_enable_ext_trigger() {}
int osc_get_trace(int trace, int* slot, int* channel) {
    *slot = fakes.stored_slot[trace];
    *channel = fakes.stored_channel[trace];
    return 0;
}
void osc_set_trace(int trace, int on, int slot, int channel, double, double, double, double) {
    fakes.set_trace.emplace_back(trace, on, slot, channel);
}
void osc_add_sample(int trace, uint32_t code, double time) { fakes.osc.push_back({trace, code, time}); }
void osc_ext_trigger_edge(int edge) { fakes.edges.push_back(edge); }
void osc_tick() { ++fakes.ticks; }
}  // namespace app

namespace {

uint32_t word(int slot, int ch, uint32_t code) { return code | uint32_t(ch) << 24 | uint32_t(slot) << 29; }

void reset_app() {
    fakes = fakes_t{};
    std::memset(rack_modules, 0, sizeof rack_modules);
    std::memset(channel_acc, 0, sizeof channel_acc);
    acquiring = 0;
    write_state = 0;
    write_trigger_mode = 1;
    write_duration = 0;
    write_start_time = -1;
    debug_enabled = 0;
    tick_count = 0;
    stats_prev = rack_stats{};
    save_module_mask = 0;
    autobalance_count = -1;
    restart_requested = 0;
    std::strcpy(server_ip, "127.0.0.1");
    shell = {};
    shell.log_append = log_capture;
}

// ---- command line ---------------------------------------------------------------------------

struct cmdline_case {
    std::vector<const char*> args;
    int result;
    int debug;
    int digits;
};

TEST(CommandLine, AcceptsAndRejectsArgumentLists) {
    const cmdline_case cases[] = {
        {{}, 0, 0, 0},
        {{"-d"}, 0, 1, 0},
        {{"-p", "2"}, 0, 0, 2},
        {{"-p", "20"}, 0, 0, 20},
        {{"-p", "8x"}, 0, 0, 8},
        {{"-p", " +7"}, 0, 0, 7},
        {{"-d", "-d", "-p", "4", "-p", "6"}, 0, 1, 6},
        {{"-p", "1"}, 1, 0, 0},
        {{"-p", "21"}, 1, 0, 0},
        {{"-p", "abc"}, 1, 0, 0},
        {{"-p"}, 1, 0, 0},
        {{"-p", "99999999999999999999"}, 1, 0, 0},
        {{"-p", "-4"}, 1, 0, 0},
        {{"-dp"}, 1, 0, 0},
        {{"--d"}, 1, 0, 0},
        {{"-"}, 1, 0, 0},
        {{"d"}, 1, 0, 0},
        {{"-x"}, 1, 0, 0},
        {{"-D"}, 1, 0, 0},
        {{"-d", "extra"}, 1, 1, 0},
    };
    for (const auto& c : cases) {
        debug_enabled = 0;
        table_digits = 0;
        std::vector<const char*> argv{"tavo_osc"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (auto* a : c.args) shown += std::string("[") + a + "]";
        EXPECT_EQ(parse_command_line(int(argv.size()), argv.data()), c.result) << shown;
        if (c.result == 0) {
            EXPECT_EQ(debug_enabled, c.debug) << shown;
            EXPECT_EQ(table_digits, c.digits) << shown;
        }
    }
    debug_enabled = 0;
    table_digits = 0;
}

TEST(CommandLine, UsageText) {
    EXPECT_STREQ(usage_text,
                 "Command line options:\n -d   - enable debug messages\n -p N - number of digits (4-10) after decimal "
                 "point\n        in the data output table");
}

// ---- configuration file ---------------------------------------------------------------------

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

struct config_fixture : ::testing::Test {
    std::filesystem::path dir;
    std::string file;
    void SetUp() override {
        reset_app();
        dir = std::filesystem::temp_directory_path() /
              ("tavo_app_cfg_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        file = (dir / "osc.cfg").string();
        // Limits of a rack as rack_init would leave them, without a server.
        rack_internal::sample_clock.min = 96;
        rack_internal::sample_clock.max = 65535;
        rack_internal::sample_clock.divisor = 96;
        rack_internal::sample_clock.running = 0;
    }
    void TearDown() override {
        if (app_config) config_free(app_config);
        app_config = nullptr;
        rack_internal::sample_clock.min = rack_internal::sample_clock.max = 0;
        rack_internal::sample_clock.divisor = 0;
        std::filesystem::remove_all(dir);
    }
    void write_file(const std::string& text) { std::ofstream(file) << text; }
    std::string read_file() {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void load() {
        if (app_config) config_free(app_config);
        app_config = config_new(file);
        config_load(app_config);
    }
};

void put_module(int slot, int type, int max_channels, int n_ranges, double rate = 1000) {
    rack_module& m = rack_modules[slot];
    m.type = uint8_t(type);
    m.max_channels = int8_t(max_channels);
    m.n_channels = int8_t(max_channels);
    m.n_ranges = int8_t(n_ranges);
    m.rate = rate;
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

TEST_F(config_fixture, UnparsableOrMissingFileLeavesDefaults) {
    const char* bad[] = {"this is not a key file\n[", "[file]\ntime=2\n[broken\nmode=3\n", "\xff\xfe\x00garbage"};
    for (const char* text : bad) {
        write_file(text);
        app_config = config_new(file);
        EXPECT_NE(config_load(app_config), 0) << text;
        EXPECT_EQ(config_get_double(app_config, "file", "time", 0.5), 0.5);
        EXPECT_EQ(config_get_int(app_config, "file", "mode", 1), 1);
        config_free(app_config);
        app_config = nullptr;
    }
    std::filesystem::remove(file);
    app_config = config_new(file);
    EXPECT_NE(config_load(app_config), 0);
    config_free(app_config);
    app_config = config_new("");
    EXPECT_NE(config_load(app_config), 0);
    EXPECT_NE(config_save(app_config), 0);
}

TEST_F(config_fixture, ModuleSettingsAreAppliedOnlyWhereTheyFit) {
    put_module(0, 10, 8, 4);   // 8 channels, 4 ranges
    put_module(2, 31, 1, 2);   // one channel, misc0 applies
    put_module(3, 17, 4, 3);   // a group of another type in the file
    put_module(5, 34, 3, 2);   // 3 channels: no ranges or save keys
    write_file(
        "[module_0]\ntype=10\nn_channels=5\nsave=" + std::to_string(0x0000008F) +
        "\nranges_0=" + std::to_string(0x01020300) + "\nranges_4=" + std::to_string(0x00000907) +
        "\n[module_2]\ntype=31\nmisc0=" + std::to_string(0x1AB) +
        "\n[module_3]\ntype=99\nn_channels=2\nranges_0=16843009\n"
        "[module_5]\ntype=34\nn_channels=9\nsave=7\n[clock]\ndiv=480\n");
    rack_modules[0].channels[4].range = 1;
    rack_modules[0].channels[5].range = 1;
    load();
    load_module_settings();

    const rack_module& m = rack_modules[0];
    EXPECT_EQ(m.n_channels, 5);
    const int ranges[8] = {0, 3, 2, 1, 1, 1, 0, 0};  // 7 and 9 are not below n_ranges 4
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
    put_module(1, 10, 4, 4);
    rack_modules[1].channels[2].range = 3;
    write_file("[module_1]\ntype=10\n");
    load();
    load_module_settings();
    EXPECT_EQ(rack_modules[1].channels[2].range, 0);
    EXPECT_EQ(rack_modules[1].n_channels, 4);
    EXPECT_EQ(app::clock_divisor, 96);  // default: the minimum divisor
}

TEST_F(config_fixture, StoredSettingsReadBackAndSavedOnlyWhenAsked) {
    put_module(0, 10, 8, 4);
    put_module(4, 31, 1, 2);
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
    put_module(0, 10, 8, 4);
    load_module_settings();
    EXPECT_EQ(rack_modules[0].n_channels, 2);
    EXPECT_EQ(rack_modules[0].channels[1].range, 3);
    EXPECT_EQ(rack_modules[0].channels[6].range, 2);
    EXPECT_EQ(rack_modules[0].channels[0].app_flags, 0x10);
    EXPECT_EQ(rack_modules[0].channels[7].app_flags, 0);
}

// ---- clock divisor and the settings dialog's logic --------------------------------------------

TEST_F(config_fixture, ApplyClockDivisorTakesTheViolatedLimitOrTheDivisorInForce) {
    min_clock_divisor = 96;
    max_clock_divisor = 65535;
    base_clock_hz = 48e6;
    app::clock_divisor = 5;
    EXPECT_EQ(apply_clock_divisor(), 0);
    EXPECT_EQ(app::clock_divisor, 96);
    EXPECT_DOUBLE_EQ(rate_khz, 500.0);

    rack_internal::sample_clock.running = 1;  // refused: the divisor in force stays, never a negative one
    app::clock_divisor = 480;
    EXPECT_LT(apply_clock_divisor(), 0);
    EXPECT_EQ(app::clock_divisor, 96);
    EXPECT_DOUBLE_EQ(rate_khz, 500.0);
    ASSERT_FALSE(fakes.log.empty());
    EXPECT_EQ(fakes.log.back(), "Cannot change clock divisor while running");
    rack_internal::sample_clock.running = 0;
}

struct apply_case {
    const char* divisor;  // null: no divisor row
    const char* ip;
    bool invalid_divisor, invalid_ip, close, retitle, restart;
    int clock_after;
    const char* ip_after;
};

TEST_F(config_fixture, SettingsApply) {
    const apply_case cases[] = {
        {"96", "127.0.0.1", false, false, true, false, false, 96, "127.0.0.1"},   // values in force
        {"95", "127.0.0.1", true, false, false, false, false, 96, "127.0.0.1"},   // below the limit
        {"65536", "1.2.3", true, true, false, false, false, 96, "127.0.0.1"},     // both wrong
        {"", "127.0.0.1", true, false, false, false, false, 96, "127.0.0.1"},
        {"96", "300.1.1.1", false, true, false, false, false, 96, "127.0.0.1"},
        {"96", "", false, true, false, false, false, 96, "127.0.0.1"},
        {"96", "127.0.1.5", false, false, true, false, true, 96, "127.0.1.5"},    // restart only
        {"480", "127.0.0.1", false, false, true, true, false, 480, "127.0.0.1"},  // divisor only
        {nullptr, "10.0.0.1", false, false, true, false, true, 96, "10.0.0.1"},   // no divisor row
        {nullptr, "x", false, true, false, false, false, 96, "127.0.0.1"},
    };
    base_clock_hz = 48e6;
    min_clock_divisor = 96;
    max_clock_divisor = 65535;
    for (const auto& c : cases) {
        std::strcpy(server_ip, "127.0.0.1");
        app::clock_divisor = 96;
        rack_internal::sample_clock.divisor = 96;
        restart_requested = 0;
        acquiring = 1;
        const std::string what = std::string(c.divisor ? c.divisor : "(none)") + " / " + c.ip;
        settings_outcome out = settings_apply(c.divisor, c.ip);
        EXPECT_EQ(out.invalid_divisor, c.invalid_divisor) << what;
        EXPECT_EQ(out.invalid_ip, c.invalid_ip) << what;
        EXPECT_EQ(out.close, c.close) << what;
        EXPECT_EQ(out.retitle, c.retitle) << what;
        EXPECT_EQ(restart_requested, c.restart ? 1 : 0) << what;
        EXPECT_EQ(acquiring, c.restart ? 0 : 1) << what;
        EXPECT_EQ(app::clock_divisor, c.clock_after) << what;
        EXPECT_STREQ(server_ip, c.ip_after) << what;
    }
    app::clock_divisor = 480;
    rate_khz = 100;
    std::strcpy(server_ip, "127.0.0.1");
    EXPECT_EQ(rate_and_address_text(), "100 kHz\n127.0.0.1");
}

TEST(SettingsLogic, DivisorRowNeedsAModuleAndDistinctLimits) {
    autobalance_count = -1;
    min_clock_divisor = 96;
    max_clock_divisor = 1000;
    EXPECT_FALSE(divisor_row_exists());
    autobalance_count = 0;
    EXPECT_TRUE(divisor_row_exists());
    max_clock_divisor = 96;
    EXPECT_FALSE(divisor_row_exists());
    autobalance_count = -1;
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

TEST(SettingsLogic, DurationSpinStepsByHundredthsAndClamps) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"0", 1, "0.01"},   {"0.5", 1, "0.51"}, {"0.5", -1, "0.49"}, {"0", -1, "0"},
        {"0.005", -1, "0"}, {"abc", 1, "0.01"}, {"1e20", 1, "1e+20"}, {"-3", 1, "0"},
        {"2x", 1, "2.01"},
    };
    for (auto [text, step, expect] : cases) EXPECT_EQ(duration_spin_value(text, step), expect) << text << step;
}

TEST(SettingsLogic, FileSettingsAndTableMode) {
    file_settings_apply("12.5", 3);
    EXPECT_EQ(write_duration, 12.5);
    EXPECT_EQ(write_trigger_mode, 3);
    file_settings_apply("no", 0);
    EXPECT_EQ(write_duration, 0.0);
    EXPECT_EQ(write_trigger_mode, 0);
    table_mode = 1;
    table_mode_select(2, 0);
    EXPECT_EQ(table_mode, 1);
    table_mode_select(2, 1);
    EXPECT_EQ(table_mode, 2);
    write_trigger_mode = 1;
}

TEST(StartUp, HardwareVersionFromDeviceListing) {
    EXPECT_EQ(hardware_version("Device: DI_VIDI_v3.0 rack_sim\nslot 0: tavo10"), 3);
    EXPECT_EQ(hardware_version("Device: DI_VIDI_v2.1"), 2);
    EXPECT_EQ(hardware_version("Device: DI_VIDI_vX."), 1);
    EXPECT_EQ(hardware_version("Connect to server: Connection refused"), 1);
    EXPECT_EQ(hardware_version(""), 1);
}

TEST(StartUp, TraceReattachmentKeepsSourcesTheRackLacks) {
    reset_app();
    put_module(2, 10, 8, 4);
    rack_modules[2].n_channels = 4;
    rack_modules[2].channels[3].app_flags = 0x10 | 0x4;
    const int slots[4] = {2, 7, 9, 2};
    const int channels[4] = {3, 3, 0, 4};  // slot 7 empty, slot 9 absent, channel 4 inactive
    for (int i = 0; i < 4; ++i) fakes.stored_slot[i] = slots[i], fakes.stored_channel[i] = channels[i];
    fakes.stored_slot[1] = -1;  // trace 1 without a source
    reattach_traces(4);
    EXPECT_EQ(rack_modules[2].channels[3].app_flags, 0x10 | 1);
    using t = std::tuple<int, int, int, int>;
    EXPECT_EQ(fakes.attached, (std::vector<t>{t{0, 1, 2, 3}}));
    EXPECT_EQ(fakes.set_trace, (std::vector<t>{t{2, 0, 9, 0}, t{3, 0, 2, 4}}));
}

// ---- sample processing ----------------------------------------------------------------------

struct process_fixture : ::testing::Test {
    std::vector<ring_entry> ring = std::vector<ring_entry>(RING_ENTRIES);
    uint32_t fill = 0;

    void SetUp() override {
        reset_app();
        sample_ring = ring.data();
        ring_read_index = 0;
        rack_internal::stream.write_pos = 0;
        rack_internal::stream.snapshot = rack_stats{};
        put_module(0, 10, 4, 2, 1000.0);  // 1 ms per sample
        put_module(3, 17, 2, 2, 250.0);   // 4 ms per sample
        rack_modules[0].n_channels = 2;
        rack_modules[0].channels[1].app_flags = 2;  // on trace 2
        start_acquisition();
        acquiring = 1;
    }
    void TearDown() override {
        sample_ring = nullptr;
        rack_internal::stream.write_pos = 0;
        rack_internal::stream.snapshot = rack_stats{};
    }
    void push(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) ring[fill++ & RING_MASK] = w;
    }
    void publish() { rack_internal::stream.write_pos = fill & RING_MASK; }
};

TEST_F(process_fixture, SamplesFeedAccumulatorsAndTraces) {
    push({word(0, 0, 100), word(0, 1, 0xFFFFFF), word(3, 1, 7), word(0, 0, 300), word(0, 1, 1)});
    publish();
    process_samples();
    const channel_entry& a = channel_acc[0].channels[0];
    const channel_entry& b = channel_acc[0].channels[1];
    const channel_entry& c = channel_acc[3].channels[1];
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.sum, 400.0);
    EXPECT_DOUBLE_EQ(a.time, 0.002);
    EXPECT_EQ(b.count, 2u);
    EXPECT_EQ(b.sum, double(0xFFFFFF) + 1);
    EXPECT_DOUBLE_EQ(b.time, 0.0005 + 0.002);  // scan offset of channel 1 of 2
    EXPECT_EQ(c.count, 1u);
    EXPECT_DOUBLE_EQ(c.time, 0.002 + 0.004);
    EXPECT_EQ(fakes.osc, (std::vector<osc_sample>{{1, 0xFFFFFF, 0.0005}, {1, 1, 0.0015}}));
    EXPECT_EQ(ring_read_index, 5u);
    EXPECT_EQ(fakes.ticks, 1);
    EXPECT_TRUE(fakes.written.empty());  // nothing recorded while idle
}

TEST_F(process_fixture, StartResetsAccumulatorsAndReattachesTraces) {
    channel_acc[0].channels[0].sum = 5;
    channel_acc[0].channels[0].count = 5;
    channel_acc[0].channels[0].format = "%.3f";
    stats_prev.lost = 3;
    fakes.attached.clear();
    start_acquisition();
    EXPECT_EQ(channel_acc[0].channels[0].count, 0u);
    EXPECT_EQ(channel_acc[0].channels[0].format, nullptr);
    EXPECT_EQ(stats_prev.lost, 0u);
    EXPECT_DOUBLE_EQ(channel_acc[3].period, 0.004);
    EXPECT_DOUBLE_EQ(channel_acc[3].channels[1].time, 0.002);
    EXPECT_EQ(fakes.attached, (std::vector<std::tuple<int, int, int, int>>{{1, 1, 0, 1}}));
}

TEST_F(process_fixture, WrapsAroundTheRingEnd) {
    fill = RING_MASK - 1;
    ring_read_index = fill;
    push({word(0, 0, 1), word(0, 0, 2), RING_EVENT, 0x10000, word(0, 0, 3)});
    publish();
    process_samples();
    EXPECT_EQ(channel_acc[0].channels[0].count, 3u);
    EXPECT_EQ(channel_acc[0].channels[0].sum, 6.0);
    EXPECT_EQ(fakes.edges, std::vector<int>{1});
    EXPECT_EQ(ring_read_index, 3u);
}

TEST_F(process_fixture, EverythingIsDroppedWhileStopped) {
    acquiring = 0;
    push({word(0, 0, 100), RING_EVENT, 0x10000, word(0, 1, 5)});
    publish();
    process_samples();
    EXPECT_EQ(channel_acc[0].channels[0].count, 0u);
    EXPECT_TRUE(fakes.edges.empty());
    EXPECT_TRUE(fakes.osc.empty());
    EXPECT_EQ(ring_read_index, 4u);
    EXPECT_EQ(fakes.ticks, 1);
    // A later start never meets the old words, only the new ones.
    acquiring = 1;
    push({word(0, 0, 7), word(0, 0, 8)});
    publish();
    process_samples();
    EXPECT_EQ(channel_acc[0].channels[0].count, 2u);
    EXPECT_EQ(channel_acc[0].channels[0].sum, 15.0);
    EXPECT_EQ(channel_acc[0].channels[1].count, 0u);
    EXPECT_TRUE(fakes.edges.empty());
}

TEST_F(process_fixture, ARestartWithinOneTickSkipsTheWordsOfTheOldRun) {
    const std::pair<const char*, void (*)()> restarts[] = {
        {"Stop, Start", [] {
             start_stop_cb();
             start_stop_cb();
         }},
        {"Stop, write toggle", [] {
             start_stop_cb();
             write_toggle_cb(1);
         }},
    };
    for (auto [what, restart] : restarts) {
        std::memset(channel_acc, 0, sizeof channel_acc);
        fakes.edges.clear();
        acquiring = 1;
        write_state = 0;
        // Written after the last tick, before the stop.
        push({word(0, 0, 100), RING_EVENT, 0x10000, word(0, 1, 5)});
        publish();
        restart();
        EXPECT_EQ(acquiring, 1) << what;
        push({word(0, 0, 3)});
        publish();
        process_samples();
        EXPECT_EQ(channel_acc[0].channels[0].count, 1u) << what;
        EXPECT_EQ(channel_acc[0].channels[0].sum, 3.0) << what;
        // Its clock restarted: the new sample is the first of the new run.
        EXPECT_DOUBLE_EQ(channel_acc[0].channels[0].time, 0.001) << what;
        EXPECT_EQ(channel_acc[0].channels[1].count, 0u) << what;
        EXPECT_TRUE(fakes.edges.empty()) << what;
    }
}

TEST_F(process_fixture, AServiceModeRingIsNeverRead) {
    // A "raw:" server gets a ring of 16-bit words: half the bytes of 32-bit entries.
    std::vector<ring_entry> half(RING_ENTRIES / 2, word(0, 0, 1));
    half[1] = RING_EVENT;
    half[2] = 0x10000;
    sample_ring = half.data();
    std::strcpy(server_ip, "raw:127.0.0.1");
    // Unread words reach past the end of the half-size block.
    ring_read_index = RING_ENTRIES / 2 - 8;
    rack_internal::stream.write_pos = RING_ENTRIES / 2 + 8;
    process_samples();
    EXPECT_EQ(ring_read_index, uint32_t(RING_ENTRIES / 2 + 8));
    ring_read_index = 0;
    rack_internal::stream.write_pos = 16;
    process_samples();
    EXPECT_EQ(ring_read_index, 16u);
    for (const auto& acc : channel_acc)
        for (const auto& e : acc.channels) EXPECT_EQ(e.count, 0u);
    EXPECT_TRUE(fakes.edges.empty());
    EXPECT_TRUE(fakes.osc.empty());
    EXPECT_EQ(fakes.ticks, 2);
}

struct event_case {
    int mode;
    uint32_t event;
    int write_state_after;
    double start_time_after;
    std::vector<int> edges;
};

TEST_F(process_fixture, EventsStartRecordingOnlyInTheirMode) {
    const event_case cases[] = {
        {1, 0, 2, 0.0, {}},
        {1, 0x10000, 1, -1.0, {1}},
        {2, 0x10000, 2, -1.0, {1}},
        {2, 0x20000, 1, -1.0, {0}},
        {3, 0x20000, 2, -1.0, {0}},
        {3, 0, 1, -1.0, {}},
        {0, 0x30000, 2, -1.0, {}},
        {0, 0, 1, -1.0, {}},
        {5, 0, 1, -1.0, {}},
        {7, 0x10000, 1, -1.0, {1}},
    };
    for (const auto& c : cases) {
        fakes.edges.clear();
        write_state = 1;
        write_trigger_mode = c.mode;
        write_start_time = -1.0;
        push({RING_EVENT, c.event});
        publish();
        process_samples();
        EXPECT_EQ(write_state, c.write_state_after) << c.mode << " " << c.event;
        EXPECT_EQ(write_start_time, c.start_time_after) << c.mode << " " << c.event;
        EXPECT_EQ(fakes.edges, c.edges) << c.mode << " " << c.event;
    }
    // The edges reach the oscilloscope while no recording is armed.
    fakes.edges.clear();
    write_state = 0;
    push({RING_EVENT, 0x20000, RING_EVENT, 0x10000});
    publish();
    process_samples();
    EXPECT_EQ(fakes.edges, (std::vector<int>{0, 1}));
}

TEST_F(process_fixture, OtherEventsSkipTheirPayloadButNeverPastTheWritePosition) {
    push({RING_EVENT, 0x50002, 0xAAAAAAAA, 0xBBBBBBBB, word(0, 0, 10)});
    publish();
    process_samples();
    EXPECT_EQ(channel_acc[0].channels[0].count, 1u);
    EXPECT_EQ(channel_acc[0].channels[0].sum, 10.0);

    // A payload reaching beyond w ends the pass at w.
    push({word(0, 0, 1), RING_EVENT, 0x0005, word(0, 0, 2)});
    publish();
    process_samples();
    EXPECT_EQ(channel_acc[0].channels[0].count, 2u);
    EXPECT_EQ(ring_read_index, fill & RING_MASK);
}

TEST_F(process_fixture, AnEventWhoseSecondWordIsNotPublishedWaitsForTheNextTick) {
    push({word(0, 0, 1), RING_EVENT});
    publish();
    process_samples();
    EXPECT_EQ(ring_read_index, 1u);
    push({0x10000, word(0, 0, 2)});
    publish();
    process_samples();
    EXPECT_EQ(fakes.edges, std::vector<int>{1});
    EXPECT_EQ(channel_acc[0].channels[0].count, 2u);
}

TEST_F(process_fixture, RecordingHonoursTheDurationFromItsReference) {
    // Manual start: the reference is acquisition start, so a duration of 2.5 ms keeps
    // the samples at 0, 1 and 2 ms of channel 0 and ends the recording at 3 ms.
    write_state = 1;
    write_trigger_mode = 1;
    write_duration = 0.0025;
    push({RING_EVENT, 0, word(0, 0, 1), word(0, 0, 2), word(0, 0, 3), word(0, 0, 4), word(0, 0, 5)});
    publish();
    process_samples();
    EXPECT_EQ(fakes.written, (std::vector<uint32_t>{word(0, 0, 1), word(0, 0, 2), word(0, 0, 3)}));
    EXPECT_EQ(fakes.write_stops, 1);
    EXPECT_EQ(write_state, 0);

    // Edge start: the first sample after the edge, of any channel, is the reference.
    fakes.written.clear();
    write_state = 1;
    write_trigger_mode = 2;
    write_duration = 0.001;
    push({RING_EVENT, 0x10000, word(0, 1, 9), word(0, 0, 6), word(0, 1, 10), word(0, 0, 7)});
    publish();
    process_samples();
    // channel 1 is at 0.0005 (reference); channel 0 at 0.005 is past 1 ms: stop.
    EXPECT_EQ(fakes.written, (std::vector<uint32_t>{word(0, 1, 9)}));
    EXPECT_EQ(write_state, 0);

    // Duration 0 is unlimited.
    fakes.written.clear();
    write_state = 2;
    write_start_time = 0;
    write_duration = 0;
    push({word(0, 0, 8)});
    publish();
    process_samples();
    EXPECT_EQ(fakes.written.size(), 1u);
}

TEST_F(process_fixture, DebugLogsWriteStartedAndRepaintsEveryFourthTick) {
    debug_enabled = 1;
    write_state = 1;
    write_trigger_mode = 1;
    push({RING_EVENT, 0});
    publish();
    process_samples();
    EXPECT_EQ(fakes.log, std::vector<std::string>{"Write started"});
    for (int i = 0; i < 7; ++i) process_samples();
    EXPECT_EQ(fakes.repaints, 2);
    EXPECT_EQ(fakes.ticks, 8);
}

TEST_F(process_fixture, StatisticsLines) {
    debug_enabled = 1;
    struct stats_case {
        rack_stats s;
        const char* line;  // null: nothing logged
    };
    const stats_case cases[] = {
        {{100, 0, 0, 0, 0, 0, 0}, nullptr},  // only packets changed
        {{200, 2, 0, 0, 0, 0, 0}, "200 packets, 2 lost"},
        {{300, 2, 0, 0, 0, 0, 0}, nullptr},
        {{400, 2, 1, 0, 0, 0, 0}, "400 packets, 2 lost, 1 reordered"},
        {{500, 2, 1, 3, 4, 5, 6},
         "500 packets, 2 lost, 1 reordered, SMI long frames 3, SMI multiple markers 4, SMI lost words 5, SMI "
         "excessive words 6"},
        {{18446744073709551615ull, 4294967295u, 0, 0, 0, 0, 1},
         "18446744073709551615 packets, 4294967295 lost, SMI excessive words 1"},
    };
    for (const auto& c : cases) {
        fakes.log.clear();
        rack_internal::stream.snapshot = c.s;
        log_stream_stats();
        if (c.line)
            EXPECT_EQ(fakes.log, std::vector<std::string>{c.line});
        else
            EXPECT_TRUE(fakes.log.empty()) << c.s.packets;
    }
    // From the tick: every 4th call.
    fakes.log.clear();
    rack_internal::stream.snapshot.lost_words += 1;
    for (int i = 0; i < 4; ++i) process_samples();
    EXPECT_EQ(fakes.log.size(), 1u);
}

TEST_F(process_fixture, ToolbarControlsDriveAcquisitionAndRecording) {
    static std::vector<bool> runs;
    runs.clear();
    shell.run_controls = [](bool running) { runs.push_back(running); };
    acquiring = 0;
    start_stop_cb();  // the library is not initialised: its refusal is not examined
    EXPECT_EQ(acquiring, 1);
    start_stop_cb();
    EXPECT_EQ(acquiring, 0);
    EXPECT_EQ(fakes.write_stops, 1);
    write_toggle_cb(1);  // starts acquisition first
    EXPECT_EQ(acquiring, 1);
    EXPECT_EQ(fakes.write_starts, 1);
    write_toggle_cb(0);
    EXPECT_EQ(fakes.write_stops, 2);
    EXPECT_EQ(acquiring, 1);
    EXPECT_EQ(runs, (std::vector<bool>{true, false, true}));
}

TEST(Log, MessagesAreCutAndDroppedWithoutAWindow) {
    reset_app();
    std::string big(40000, 'x');
    log_printf("%s", big.c_str());
    ASSERT_EQ(fakes.log.size(), 1u);
    EXPECT_EQ(fakes.log[0].size(), 32766u);
    shell = {};
    log_printf("nobody listens");  // no crash
    update_run_controls();
    update_write_controls(1);
}

}  // namespace
