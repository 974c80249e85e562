// Divisor limits, start and stop, module configuration and calibration write-back.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "case_name.h"
#include "sim_fixture.h"

using namespace rack_internal;

namespace {

using clock_limits = sim_fixture;

struct limits {
    int divisor, min, max;
};

limits read_limits() {
    double base = 0;
    limits l{};
    l.divisor = rack_get_clock(&base, &l.min, &l.max);
    EXPECT_EQ(base, 48e6);
    return l;
}

TEST_F(clock_limits, version_1_fixes_everything_at_384) {
    cfg.hw = 1;
    cfg.slots[0] = module_spec(17);
    cfg.slots[1] = module_spec(10, 0);
    start_sim("127.0.0.50");
    ASSERT_NE(init("127.0.0.50"), nullptr) << rack_error;
    limits l = read_limits();
    EXPECT_EQ(l.divisor, 384);
    EXPECT_EQ(l.min, 384);
    EXPECT_EQ(l.max, 384);
    EXPECT_EQ(rack_modules[0].min_divisor, 384);
    EXPECT_EQ(rack_set_clock_divisor(384), 0);
    for (int d : {48, 383, 385, 16383}) EXPECT_EQ(rack_set_clock_divisor(d), 384) << d;
    EXPECT_EQ(sim.get_counters().reg9_writes, 0u);
}

TEST_F(clock_limits, version_2_shares_the_largest_minimum) {
    cfg.hw = 2;
    cfg.slots[0] = module_spec(17);    // 48
    cfg.slots[3] = module_spec(10, 1);  // 96
    cfg.slots[6] = module_spec(12);    // 192
    start_sim("127.0.0.51");
    ASSERT_NE(init("127.0.0.51"), nullptr) << rack_error;
    limits l = read_limits();
    EXPECT_EQ(l.divisor, 192);
    EXPECT_EQ(l.min, 192);
    EXPECT_EQ(l.max, 16383);
    for (int s : {0, 3, 6}) EXPECT_EQ(rack_modules[s].min_divisor, 192) << s;
    uint64_t writes = sim.get_counters().reg8_writes;
    EXPECT_EQ(rack_set_clock_divisor(100), 192);
    EXPECT_EQ(rack_set_clock_divisor(-5), 192);
    EXPECT_EQ(rack_set_clock_divisor(70000), 16383);
    EXPECT_EQ(rack_set_clock_divisor(400), 0);
    EXPECT_EQ(read_limits().divisor, 400);
    EXPECT_DOUBLE_EQ(rack_modules[6].rate, 48e6 / 400 / 8);
    EXPECT_EQ(sim.get_counters().reg8_writes, writes);  // below version 3 the clock is written with the run bit
}

TEST_F(clock_limits, version_3_runs_slow_modules_on_their_own_divisor) {
    cfg.hw = 3;
    cfg.slots[2] = module_spec(17);     // 48, interface code 2
    cfg.slots[5] = module_spec(85, 0);  // 192, interface code 0
    start_sim("127.0.0.52");
    ASSERT_NE(init("127.0.0.52"), nullptr) << rack_error;
    limits l = read_limits();
    EXPECT_EQ(l.divisor, 48);
    EXPECT_EQ(l.min, 96);
    EXPECT_EQ(rack_modules[2].min_divisor, 96);
    EXPECT_EQ(rack_modules[5].min_divisor, 192);
    EXPECT_TRUE(rack_modules[2].flags & MODULE_OWN_DIVISOR);
    EXPECT_TRUE(rack_modules[5].flags & MODULE_OWN_DIVISOR);
    rack_sim::counters c = sim.get_counters();
    EXPECT_EQ(c.reg8[0], 48);
    EXPECT_EQ(c.reg8[2], (1 << 2) | (1 << 5));
    EXPECT_EQ(c.reg8[3], 1 << 2);  // flags bit 4: type 17 only
    EXPECT_EQ(c.reg8[4], 1 << 0);  // the code of the highest own-divisor slot
    const uint16_t reg9[8] = {3, 3, 2, 3, 3, 0, 3, 3};
    for (int s = 0; s < 8; ++s) EXPECT_EQ(c.reg9[s], reg9[s]) << s;
    EXPECT_EQ(c.packet_mask, 0x24);
    EXPECT_DOUBLE_EQ(rack_modules[2].rate, 48e6 / 96 / 16);

    // At 192 nobody runs on an own divisor.
    EXPECT_EQ(rack_set_clock_divisor(192), 0);
    c = sim.get_counters();
    EXPECT_EQ(c.reg8[0], 192);
    EXPECT_EQ(c.reg8[2], 0);
    EXPECT_EQ(c.reg8[4], 0);
    EXPECT_FALSE(rack_modules[5].flags & MODULE_OWN_DIVISOR);
    EXPECT_EQ(rack_configure_module(5), 0);  // the flag change is no read-only edit
}

TEST_F(clock_limits, version_3_with_equal_modules_needs_no_own_divisor) {
    cfg.hw = 3;
    cfg.slots[0] = module_spec(10, 1);
    cfg.slots[1] = module_spec(16);
    start_sim("127.0.0.53");
    ASSERT_NE(init("127.0.0.53"), nullptr) << rack_error;
    limits l = read_limits();
    EXPECT_EQ(l.divisor, 96);
    EXPECT_EQ(l.min, 96);
    rack_sim::counters c = sim.get_counters();
    EXPECT_EQ(c.reg8[2], 0);
    EXPECT_EQ(c.reg8[4], 0);
}

// ---- start and stop ----

using run_control = sim_fixture;

TEST_F(run_control, start_and_stop_follow_the_run_bit) {
    cfg.hw = 2;
    cfg.slots[0] = module_spec(12);
    start_sim("127.0.0.54");
    EXPECT_EQ(rack_start(), -1);
    EXPECT_STREQ(rack_error, "Not initialized");
    ASSERT_NE(init("127.0.0.54"), nullptr) << rack_error;
    EXPECT_EQ(rack_stop(), 0);  // already stopped: nothing sent
    EXPECT_STREQ(rack_error, "");
    uint64_t writes = sim.get_counters().reg8_writes;
    ASSERT_EQ(rack_start(), 0);
    EXPECT_EQ(sim.get_counters().reg8[0], 0x8000 | 192);
    EXPECT_EQ(rack_start(), 0);
    EXPECT_EQ(sim.get_counters().reg8_writes, writes + 1);
    EXPECT_EQ(rack_set_clock_divisor(384), -1);
    EXPECT_STREQ(rack_error, "Cannot change clock divisor while running");
    for (int i = 0; i < 200 && rack_get_frame_count() < 100; ++i) usleep(5000);
    EXPECT_GT(rack_get_frame_count(), 0);
    ASSERT_EQ(rack_stop(), 0);
    EXPECT_EQ(sim.get_counters().reg8[0], 192);
    int frames = rack_get_frame_count();
    usleep(50000);
    EXPECT_EQ(rack_get_frame_count(), frames);  // quiet after the stop returned
    EXPECT_EQ(rack_set_clock_divisor(384), 0);
}

TEST_F(run_control, stream_that_never_falls_quiet) {
    cfg.hw = 2;
    cfg.slots[0] = module_spec(12);
    cfg.faults.never_quiet = true;
    start_sim("127.0.0.55");
    ASSERT_NE(init("127.0.0.55"), nullptr) << rack_error;
    ASSERT_EQ(rack_start(), 0);
    EXPECT_EQ(rack_stop(), -4);
    EXPECT_STREQ(rack_error, "Cannot stop data stream");
    EXPECT_EQ(rack_set_clock_divisor(384), -1);  // still counts as running
    uint64_t writes = sim.get_counters().reg8_writes;
    EXPECT_EQ(rack_stop(), -4);  // and the next stop tries again
    EXPECT_EQ(sim.get_counters().reg8_writes, writes + 1);
}

// Signals cut sleeps short. The wait for quiet must still span its whole time, or a
// slow stream that never stops would pass for quiet between two of its datagrams.
TEST_F(run_control, signals_do_not_shorten_the_wait_for_a_quiet_stream) {
    cfg.hw = 2;
    cfg.slots[0] = module_spec(12);
    cfg.faults.never_quiet = true;
    start_sim("127.0.11.2");
    ASSERT_NE(init("127.0.11.2"), nullptr) << rack_error;
    ASSERT_EQ(rack_set_clock_divisor(8192), 0);  // a datagram every 5.5 ms
    ASSERT_EQ(rack_start(), 0);
    const int frames = rack_get_frame_count();
    for (int i = 0; i < 200 && rack_get_frame_count() == frames; ++i) usleep(5000);
    ASSERT_NE(rack_get_frame_count(), frames);

    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    std::atomic<bool> stop{false};
    const pthread_t caller = pthread_self();
    std::thread interrupter([&] {
        while (!stop) {
            pthread_kill(caller, SIGUSR1);
            usleep(200);
        }
    });
    const int r = rack_stop();
    stop = true;
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(r, -4);
    EXPECT_STREQ(rack_error, "Cannot stop data stream");
}

TEST_F(run_control, refused_start_leaves_the_rack_stopped) {
    cfg.hw = 2;
    cfg.slots[0] = module_spec(12);
    rack_sim::ctrl_fault f;
    f.code = 0x10042;
    f.length = 3;
    f.skip = 1;  // the start-up stop passes
    f.status = int32_t(0xFFFB0000);
    cfg.faults.ctrl = {f};
    start_sim("127.0.0.56");
    ASSERT_NE(init("127.0.0.56"), nullptr) << rack_error;
    EXPECT_EQ(rack_start(), -5);
    EXPECT_STREQ(rack_error, "Request refused by server (-5)");
    EXPECT_EQ(rack_set_clock_divisor(384), 0);  // not running
}

// The exchanges carry no text: an operation that fails on one words why, or the user
// reads only a number.
TEST_F(run_control, a_lost_server_is_named_in_each_message) {
    struct row {
        const char* name;
        bool running;
        int (*op)();
    };
    const row rows[] = {
        {"start", false, [] { return rack_start(); }},
        {"stop", true, [] { return rack_stop(); }},
        // Another divisor each time: an unchanged one is not written again.
        {"divisor", false, [] {
             static int divisor = 384;
             divisor += 384;
             return rack_set_clock_divisor(divisor);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        cfg.hw = 3;
        cfg.slots[0] = module_spec(12);
        start_sim("127.0.11.20");
        ASSERT_NE(init("127.0.11.20"), nullptr) << rack_error;
        if (r.running) {
            ASSERT_EQ(rack_start(), 0);
        }
        sim.stop();
        const int first = r.op();
        EXPECT_LT(first, 0);
        EXPECT_STREQ(rack_error, first == -1 ? "Cannot send to server" : "No reply from server");
        const int second = r.op();  // the connection is gone for good
        EXPECT_EQ(second, -1);
        EXPECT_STREQ(rack_error, "Cannot send to server");
        rack_close();
    }
}

TEST_F(run_control, resync_zeroes_the_statistics_snapshot) {
    cfg.hw = 3;
    cfg.slots[0] = module_spec(17);
    cfg.faults.stats_every = 1;
    cfg.faults.stats_counts = {1, 0, 0, 0};
    start_sim("127.0.0.57");
    ASSERT_NE(init("127.0.0.57"), nullptr) << rack_error;
    ASSERT_EQ(rack_start(), 0);
    for (int i = 0; i < 200; ++i) {
        rack_stats s;
        rack_get_stats(&s);
        if (s.long_frames > 2) break;
        usleep(5000);
    }
    ASSERT_EQ(rack_stop(), 0);
    stream_resync();
    rack_stats s;
    rack_get_stats(&s);
    EXPECT_EQ(s.packets, 0u);
    EXPECT_EQ(s.long_frames, 0u);
}

// ---- configuration ----

struct configuration : sim_fixture {
    void SetUp() override {
        cfg.hw = 2;
        cfg.slots[1] = module_spec(85, 1);
        cfg.slots[3] = module_spec(10, 3);
        cfg.slots[4] = module_spec(34);
    }
    uint64_t scan_lists(int slot) { return sim.get_counters().scan_lists[slot]; }
};

TEST_F(configuration, refusals_restore_the_descriptor) {
    start_sim("127.0.0.58");
    ASSERT_NE(init("127.0.0.58"), nullptr) << rack_error;
    rack_module before = rack_modules[1];
    struct row {
        const char* name;
        void (*edit)(rack_module&);
        const char* text;
    };
    const row rows[] = {
        {"serial", [](rack_module& m) { m.serial[0] = 'Z'; }, "Attempt to write read-only fields"},
        {"flags", [](rack_module& m) { m.flags ^= 1; }, "Attempt to write read-only fields"},
        {"rate", [](rack_module& m) { m.rate = 1; }, "Attempt to write read-only fields"},
        {"NaN rate", [](rack_module& m) { m.rate = __builtin_nan(""); }, "Attempt to write read-only fields"},
        {"calib", [](rack_module& m) { m.calib += 1; }, "Attempt to write read-only fields"},
        {"min_divisor", [](rack_module& m) { m.min_divisor = 1; }, "Attempt to write read-only fields"},
        {"zero channels", [](rack_module& m) { m.n_channels = 0; }, "Invalid number of channels"},
        {"three channels", [](rack_module& m) { m.n_channels = 3; }, "Invalid number of channels"},
        {"too many channels", [](rack_module& m) { m.n_channels = 32; }, "Invalid number of channels"},
        {"negative channels", [](rack_module& m) { m.n_channels = -128; }, "Invalid number of channels"},
        {"range too large", [](rack_module& m) { m.channels[7].range = 5; }, "Channel 7: invalid range 5"},
        {"negative range", [](rack_module& m) { m.channels[0].range = -1; }, "Channel 0: invalid range -1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        rack_modules[1].channels[2].param = 99;  // an edit that is lost with the refused one
        r.edit(rack_modules[1]);
        EXPECT_EQ(rack_configure_module(1), -1);
        EXPECT_STREQ(rack_error, r.text);
        EXPECT_EQ(std::memcmp(&rack_modules[1], &before, sizeof before), 0);
    }
    EXPECT_EQ(scan_lists(1), 1u);
}

TEST_F(configuration, only_real_changes_are_written) {
    start_sim("127.0.0.59");
    ASSERT_NE(init("127.0.0.59"), nullptr) << rack_error;
    EXPECT_EQ(rack_configure_module(0), 0);  // empty slot
    rack_modules[1].channels[3].app_flags = 0x13;
    rack_modules[4].channels[3].range = 5;
    EXPECT_EQ(rack_configure_module(1), 0);
    EXPECT_EQ(scan_lists(1), 1u);
    EXPECT_EQ(rack_configure_module(4), 0);
    EXPECT_EQ(scan_lists(4), 2u);
    EXPECT_EQ(rack_configure_module(4), 0);
    EXPECT_EQ(scan_lists(4), 2u);
    rack_modules[1].n_channels = 4;
    rack_modules[1].channels[9].range = 100;  // beyond the active channels: not checked
    EXPECT_EQ(rack_configure_module(1), 0);
    EXPECT_EQ(scan_lists(1), 2u);
    EXPECT_DOUBLE_EQ(rack_modules[1].rate, 48e6 / 192 / 4);
    EXPECT_EQ(sim.get_counters().scan_list[1][0], 3 | 127 << 8);
    ASSERT_EQ(rack_start(), 0);
    rack_modules[1].n_channels = 8;
    EXPECT_EQ(rack_configure_module(1), -1);
    EXPECT_STREQ(rack_error, "Cannot change number of channels while running");
    EXPECT_EQ(rack_modules[1].n_channels, 4);
    rack_modules[1].channels[0].range = 3;  // ranges may change while running
    EXPECT_EQ(rack_configure_module(1), 0);
}

TEST_F(configuration, second_calibration_set_above_16_channels) {
    start_sim("127.0.0.60");
    ASSERT_NE(init("127.0.0.60"), nullptr) << rack_error;
    rack_calib* first = rack_modules[3].calib;
    rack_modules[3].n_channels = 32;
    ASSERT_EQ(rack_configure_module(3), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rack_modules[3].calib) - reinterpret_cast<uint8_t*>(first), 1024);
    EXPECT_EQ(modules.shadow[3].calib, rack_modules[3].calib);
    rack_modules[3].n_channels = 16;
    ASSERT_EQ(rack_configure_module(3), 0);
    EXPECT_EQ(rack_modules[3].calib, first);
}

TEST_F(configuration, failed_scan_list_write_is_not_retried) {
    rack_sim::ctrl_fault f;
    f.code = 0x10042;
    f.length = 65;
    f.skip = 3;  // the three written by initialisation pass
    f.status = int32_t(0xFFFF0000);
    cfg.faults.ctrl = {f};
    start_sim("127.0.0.61");
    ASSERT_NE(init("127.0.0.61"), nullptr) << rack_error;
    rack_modules[4].channels[0].range = 2;
    EXPECT_EQ(rack_configure_module(4), -1);
    EXPECT_STREQ(rack_error, "Slot 4, write error -1");
    EXPECT_EQ(rack_modules[4].channels[0].range, 2);
    EXPECT_EQ(rack_configure_module(4), 0);  // the shadow already holds the edit
}

TEST_F(configuration, calibration_write_back_in_chunks) {
    start_sim("127.0.0.62");
    ASSERT_NE(init("127.0.0.62"), nullptr) << rack_error;
    rack_modules[1].calib[3].offset = 1.5f;  // what an autobalance leaves
    ASSERT_EQ(rack_write_calibration(1), 0);
    std::vector<rack_sim::request_record> chunks = requests_with(0x10061);
    ASSERT_EQ(chunks.size(), 6u);
    std::vector<uint8_t> sent;
    for (const auto& c : chunks) {
        EXPECT_EQ(c.length, 128u);
        sent.insert(sent.end(), c.payload.begin(), c.payload.end());
    }
    // The module's own image as read at initialisation, with the one edit at its place:
    // header, then entry 3's offset field.
    std::vector<uint8_t> want = sim.factory_memory(1);
    ASSERT_EQ(want.size(), 656u);
    const float edited = 1.5f;
    std::memcpy(want.data() + 16 + 8 * 3 + 4, &edited, 4);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 656), want);
    for (size_t i = 656; i < 768; ++i) EXPECT_EQ(sent[i], 0xFF) << i;
    std::vector<uint8_t> memory = sim.module_memory(1);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + 656), want);
    EXPECT_EQ(rack_write_calibration(0), 0);  // empty slot: nothing to write

    rack_sim::ctrl_fault f;
    f.code = 0x10063;
    f.skip = 2;
    f.status = int32_t(0xFFFE0000);
    rack_close();
    sim.stop();
    cfg.faults.ctrl = {f};
    start_sim("127.0.0.62");
    ASSERT_NE(init("127.0.0.62"), nullptr) << rack_error;
    EXPECT_EQ(rack_write_calibration(3), -2);
    EXPECT_EQ(requests_with(0x10063).size(), 3u);  // stops at the refused chunk
}

// Interleaved modules with 16 channels or fewer take their scan words' settings from
// entries 2k: those are compared and validated like the active channels.
struct scan_input_case {
    std::string name;
    const char* address;
    int slot;
    void (*edit)(rack_module&);
    const char* error;  // nullptr: accepted
    int entry, range;   // accepted: the scan word naming this entry carries this range
    uint64_t writes;    // scan lists the slot received in all
};

const scan_input_case scan_input_cases[] = {
    {"range change at entry 12 of 8 interleaved channels is written", "127.0.1.30", 2,
     [](rack_module& m) { m.channels[12].range = 2; }, nullptr, 12, 2, 3},
    {"invalid range at entry 10 of 8 interleaved channels", "127.0.1.31", 0, [](rack_module& m) { m.channels[10].range = 3; },
     "Channel 10: invalid range 3", 0, 0, 2},
    {"invalid range set while its entry was unused is caught once it is used", "127.0.1.32", 0,
     [](rack_module& m) {
         m.n_channels = 4;  // entries 0, 2, 4, 6
         m.channels[10].range = 9;
         EXPECT_EQ(rack_configure_module(0), 0) << rack_error;
         m.n_channels = 8;  // entries 0 to 14
     },
     "Channel 10: invalid range 9", 0, 0, 3},
    {"odd entry of 8 interleaved channels is not read", "127.0.1.33", 0, [](rack_module& m) { m.channels[9].range = 5; }, nullptr,
     0, 0, 2},
};

void PrintTo(const scan_input_case& c, std::ostream* os) { *os << c.name; }

struct scan_inputs : sim_fixture, ::testing::WithParamInterface<scan_input_case> {};

TEST_P(scan_inputs, validated_where_the_scan_list_reads_them) {
    const scan_input_case& c = GetParam();
    cfg.hw = 2;
    cfg.slots[0] = module_spec(11);     // interleaved, one range
    cfg.slots[2] = module_spec(10, 2);  // interleaved, four ranges
    start_sim(c.address);
    ASSERT_NE(init(cfg.address), nullptr) << rack_error;
    rack_module& m = rack_modules[c.slot];
    m.n_channels = 8;
    ASSERT_EQ(rack_configure_module(c.slot), 0) << rack_error;
    c.edit(m);
    if (c.error) {
        EXPECT_EQ(rack_configure_module(c.slot), -1);
        EXPECT_STREQ(rack_error, c.error);
    } else {
        EXPECT_EQ(rack_configure_module(c.slot), 0) << rack_error;
        const rack_sim::counters counts = sim.get_counters();
        for (int i = 0; i < 32; ++i) {
            uint16_t word = counts.scan_list[c.slot][i];
            if ((word & 31) == c.entry) {
                EXPECT_EQ(word >> 6 & 3, c.range) << "word " << i;
            }
        }
    }
    EXPECT_EQ(sim.get_counters().scan_lists[c.slot], c.writes);
    if (c.error) {
        EXPECT_EQ(std::memcmp(&m, &modules.shadow[c.slot], sizeof m), 0);  // the refused edit is undone
    }
}

INSTANTIATE_TEST_SUITE_P(interleaved, scan_inputs, ::testing::ValuesIn(scan_input_cases), case_name());

TEST_F(configuration, everything_refuses_before_initialisation) {
    EXPECT_EQ(rack_configure_module(1), -1);
    EXPECT_STREQ(rack_error, "Not initialized");
    EXPECT_EQ(rack_write_calibration(1), -1);
    EXPECT_EQ(rack_stop(), -1);
}

}  // namespace
