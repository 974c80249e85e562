// Sample processing on each tick: accumulators, traces, events, recording decisions,
// the statistics line; and the toolbar's acquisition controls without a rack.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/hooks.h"
#include "core/session.h"
#include "core/traces.h"
#include "fake_parts.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/samples.h"
#include "sampling/stream_stats.h"

using namespace app;

namespace {

// The records under test, under the names of their fields.
channel_acc_record* const channel_acc = sampling_for_tests().channel_acc;
uint32_t& ring_read_index = sampling_for_tests().ring_read_index;
int& acquiring = acquisition_for_tests().acquiring;
double& write_duration = recorder_for_tests().write_duration;
double& write_start_time = recorder_for_tests().write_start_time;
int& debug_enabled = session_for_tests().debug_enabled;

int write_state() { return int(recorder().write_state); }
void set_write_state(int s) { recorder_for_tests().write_state = write_phase(s); }
void set_write_trigger_mode(int m) { recorder_for_tests().write_trigger_mode = write_start_mode(m); }

struct process_fixture : ::testing::Test {
    std::vector<ring_entry> ring = std::vector<ring_entry>(RING_ENTRIES);
    uint32_t fill = 0;
    fake::control_connection control;

    void SetUp() override {
        fake::reset_app();
        sampling_for_tests().sample_ring = ring.data();
        ring_read_index = 0;
        rack_testing::set_write_pos(0);
        rack_testing::set_stats(rack_stats{});
        fake::put_module(0, 10, 4, 2, 1000.0);  // 1 ms per sample
        fake::put_module(3, 17, 2, 2, 250.0);   // 4 ms per sample
        rack_modules[0].n_channels = 2;
        channel_to_trace(1, 1, 0, 1);  // on trace 2
        start_acquisition();  // no rack: the library refuses, which is not what is tested here
        acquiring = 1;
        session_for_tests().rack_failed = 0;
        fake::calls.log.clear();
    }
    void TearDown() override {
        sampling_for_tests().sample_ring = nullptr;
        rack_testing::set_write_pos(0);
        rack_testing::set_stats(rack_stats{});
    }
    void push(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) ring[fill++ & RING_MASK] = w;
    }
    void publish() { rack_testing::set_write_pos(fill & RING_MASK); }
};

using fake::word;

TEST_F(process_fixture, SamplesFeedAccumulatorsAndTraces) {
    push({fake::word(0, 0, 100), fake::word(0, 1, 0xFFFFFF), fake::word(3, 1, 7), fake::word(0, 0, 300), fake::word(0, 1, 1)});
    publish();
    acquisition_tick();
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
    EXPECT_EQ(fake::calls.osc, (std::vector<fake::osc_sample>{{1, 0xFFFFFF, 0.0005}, {1, 1, 0.0015}}));
    EXPECT_EQ(ring_read_index, 5u);
    EXPECT_EQ(fake::calls.ticks, 1);
    EXPECT_EQ(write_state(), 0);  // nothing recorded while idle
}

// A sample's time is worked out only for its trace or a recording; the clocks run on
// across ticks and the channels' time fields are their next samples' after each tick.
TEST_F(process_fixture, ClocksRunOnAcrossTicks) {
    for (int tick = 0; tick < 3; ++tick) {
        push({fake::word(0, 0, 5), fake::word(0, 1, 6), fake::word(3, 1, 7)});
        publish();
        acquisition_tick();
        const double step0 = 0.0005, step3 = 0.002;  // per scan position
        EXPECT_EQ(channel_acc[0].channels[0].time, (2.0 * (tick + 1)) * step0) << tick;
        EXPECT_EQ(channel_acc[0].channels[1].time, (1.0 + 2.0 * (tick + 1)) * step0) << tick;
        EXPECT_EQ(channel_acc[3].channels[1].time, (1.0 + 2.0 * (tick + 1)) * step3) << tick;
        EXPECT_EQ(channel_acc[3].channels[0].time, 0.0) << "no samples, no time passes";
        ASSERT_EQ(fake::calls.osc.size(), size_t(tick + 1));
        EXPECT_EQ(fake::calls.osc.back(), (fake::osc_sample{1, 6, (1.0 + 2.0 * tick) * step0})) << tick;
    }
}

// A cell out of view, or the table in max mode, reads nothing: at 500 kHz a channel's
// count passes 2^32 after 2.4 hours, and its mean must still be right when it shows.
TEST_F(process_fixture, AnUnreadChannelCountsPastTwoToThe32) {
    channel_entry& e = channel_acc[0].channels[0];
    e.count = 0xFFFFFFFFu;
    e.sum = 100.0 * 0xFFFFFFFFu;
    push({word(0, 0, 100), word(0, 0, 100)});
    publish();
    acquisition_tick();
    EXPECT_EQ(e.count, 0x100000001u);
    EXPECT_EQ(e.sum / e.count, 100.0);
}

TEST_F(process_fixture, StartResetsAccumulatorsAndReattachesTraces) {
    channel_acc[0].channels[0].sum = 5;
    channel_acc[0].channels[0].count = 5;
    channel_acc[0].channels[0].format = "%.3f";
    rack_testing::set_stats(rack_stats{9, 3, 0, 0, 0, 0, 0});
    log_stream_stats();
    fake::calls.set_trace.clear();
    start_acquisition();
    EXPECT_EQ(channel_acc[0].channels[0].count, 0u);
    EXPECT_EQ(channel_acc[0].channels[0].format, nullptr);
    EXPECT_EQ(stream_stats().stats_prev.lost, 0u);
    EXPECT_DOUBLE_EQ(channel_acc[3].period, 0.004);
    EXPECT_DOUBLE_EQ(channel_acc[3].channels[1].time, 0.002);
    EXPECT_EQ(fake::calls.set_trace, (std::vector<std::tuple<int, int, int, int>>{{1, 1, 0, 1}}));
}

TEST_F(process_fixture, WrapsAroundTheRingEnd) {
    fill = RING_MASK - 1;
    ring_read_index = fill;
    push({fake::word(0, 0, 1), fake::word(0, 0, 2), RING_EVENT, 0x10000, fake::word(0, 0, 3)});
    publish();
    acquisition_tick();
    EXPECT_EQ(channel_acc[0].channels[0].count, 3u);
    EXPECT_EQ(channel_acc[0].channels[0].sum, 6.0);
    EXPECT_EQ(fake::calls.edges, std::vector<int>{1});
    EXPECT_EQ(ring_read_index, 3u);
}

TEST_F(process_fixture, EverythingIsDroppedWhileStopped) {
    acquiring = 0;
    push({fake::word(0, 0, 100), RING_EVENT, 0x10000, fake::word(0, 1, 5)});
    publish();
    acquisition_tick();
    EXPECT_EQ(channel_acc[0].channels[0].count, 0u);
    EXPECT_TRUE(fake::calls.edges.empty());
    EXPECT_TRUE(fake::calls.osc.empty());
    EXPECT_EQ(ring_read_index, 4u);
    EXPECT_EQ(fake::calls.ticks, 1);
    // A later start never meets the old words, only the new ones.
    acquiring = 1;
    push({fake::word(0, 0, 7), fake::word(0, 0, 8)});
    publish();
    acquisition_tick();
    EXPECT_EQ(channel_acc[0].channels[0].count, 2u);
    EXPECT_EQ(channel_acc[0].channels[0].sum, 15.0);
    EXPECT_EQ(channel_acc[0].channels[1].count, 0u);
    EXPECT_TRUE(fake::calls.edges.empty());
}

TEST_F(process_fixture, ARestartWithinOneTickSkipsTheWordsOfTheOldRun) {
    // Written after the last tick, before the stop.
    push({word(0, 0, 100), RING_EVENT, 0x10000, word(0, 1, 5)});
    publish();
    acquiring = 0;
    start_acquisition();  // what Start and the write toggle run
    acquiring = 1;
    push({word(0, 0, 3)});
    publish();
    acquisition_tick();
    EXPECT_EQ(channel_acc[0].channels[0].count, 1u);
    EXPECT_EQ(channel_acc[0].channels[0].sum, 3.0);
    // Its clock restarted: the new sample is the first of the new run.
    EXPECT_DOUBLE_EQ(channel_acc[0].channels[0].time, 0.001);
    EXPECT_EQ(channel_acc[0].channels[1].count, 0u);
    EXPECT_TRUE(fake::calls.edges.empty());
}

TEST_F(process_fixture, AServiceModeRingIsNeverRead) {
    // A service-mode ring holds 16-bit words: half the bytes of 32-bit entries.
    std::vector<ring_entry> half(RING_ENTRIES / 2, word(0, 0, 1));
    half[1] = RING_EVENT;
    half[2] = 0x10000;
    sampling_for_tests().sample_ring = half.data();
    session_for_tests().raw_ring = 1;
    // The mode of the connection decides, not the address text, which the settings
    // dialog may have changed since.
    set_server_ip("127.0.0.1");
    // Unread words reach past the end of the half-size block.
    ring_read_index = RING_ENTRIES / 2 - 8;
    rack_testing::set_write_pos(RING_ENTRIES / 2 + 8);
    acquisition_tick();
    EXPECT_EQ(ring_read_index, uint32_t(RING_ENTRIES / 2 + 8));
    ring_read_index = 0;
    rack_testing::set_write_pos(16);
    acquisition_tick();
    EXPECT_EQ(ring_read_index, 16u);
    for (const auto& acc : sampling().channel_acc)
        for (const auto& e : acc.channels) EXPECT_EQ(e.count, 0u);
    EXPECT_TRUE(fake::calls.edges.empty());
    EXPECT_TRUE(fake::calls.osc.empty());
    EXPECT_EQ(fake::calls.ticks, 2);
}

TEST_F(process_fixture, APlainConnectionIsReadWhateverTheAddressTextSays) {
    set_server_ip("raw:127.0.0.1");
    session_for_tests().raw_ring = 0;
    push({word(0, 0, 5), RING_EVENT, 0x10000});
    publish();
    acquisition_tick();
    EXPECT_EQ(channel_acc[0].channels[0].count, 1u);
    EXPECT_EQ(fake::calls.edges, std::vector<int>{1});
}

TEST_F(process_fixture, EveryTraceNumberReachesItsTrace) {
    // Bits 0-2 of the flags hold the trace plus one; bit 4 (saved) is not part of it.
    fake::put_module(5, 10, 8, 2, 1000.0);
    for (int ch = 0; ch < 4; ++ch) channel_to_trace(ch, 1, 5, ch);
    fake::mark_saved(5, 0x1F);  // channel 4 saved, on no trace
    start_acquisition();
    fake::calls.log.clear();
    push({word(5, 0, 10), word(5, 1, 11), word(5, 2, 12), word(5, 3, 13), word(5, 4, 14)});
    publish();
    acquisition_tick();
    ASSERT_EQ(fake::calls.osc.size(), 4u);
    for (int trace = 0; trace < 4; ++trace) {
        EXPECT_EQ(fake::calls.osc[trace].trace, trace);
        EXPECT_EQ(fake::calls.osc[trace].code, uint32_t(10 + trace));
    }
}

TEST_F(process_fixture, WithoutPartsTheDataRoadStillRuns) {
    parts = {};
    push({word(0, 1, 5), RING_EVENT, 0x20000, word(0, 0, 6)});
    publish();
    for (int i = 0; i < 4; ++i) acquisition_tick();
    EXPECT_EQ(channel_acc[0].channels[1].count, 1u);
    EXPECT_EQ(channel_acc[0].channels[0].count, 1u);
    EXPECT_EQ(ring_read_index, fill & RING_MASK);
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
        {1, 0, 2, -1.0, {}},
        {1, 0x10000, 1, -1.0, {1}},
        {2, 0x10000, 2, -1.0, {1}},
        {2, 0x20000, 1, -1.0, {0}},
        {3, 0x20000, 2, -1.0, {0}},
        {3, 0, 1, -1.0, {}},
    };
    for (const auto& c : cases) {
        fake::calls.edges.clear();
        set_write_state(1);
        set_write_trigger_mode(c.mode);
        write_start_time = -1.0;
        push({RING_EVENT, c.event});
        publish();
        acquisition_tick();
        EXPECT_EQ(write_state(), c.write_state_after) << c.mode << " " << c.event;
        EXPECT_EQ(write_start_time, c.start_time_after) << c.mode << " " << c.event;
        EXPECT_EQ(fake::calls.edges, c.edges) << c.mode << " " << c.event;
    }
    // The edges reach the oscilloscope while no recording is armed.
    fake::calls.edges.clear();
    set_write_state(0);
    push({RING_EVENT, 0x20000, RING_EVENT, 0x10000});
    publish();
    acquisition_tick();
    EXPECT_EQ(fake::calls.edges, (std::vector<int>{0, 1}));
}

TEST_F(process_fixture, OtherEventsSkipTheirPayloadButNeverPastTheWritePosition) {
    push({RING_EVENT, 0x50002, 0xAAAAAAAA, 0xBBBBBBBB, fake::word(0, 0, 10)});
    publish();
    acquisition_tick();
    EXPECT_EQ(channel_acc[0].channels[0].count, 1u);
    EXPECT_EQ(channel_acc[0].channels[0].sum, 10.0);

    // A payload reaching beyond w ends the pass at w.
    push({fake::word(0, 0, 1), RING_EVENT, 0x0005, fake::word(0, 0, 2)});
    publish();
    acquisition_tick();
    EXPECT_EQ(channel_acc[0].channels[0].count, 2u);
    EXPECT_EQ(ring_read_index, fill & RING_MASK);
}

TEST_F(process_fixture, AnEventWhoseSecondWordIsNotPublishedWaitsForTheNextTick) {
    push({fake::word(0, 0, 1), RING_EVENT});
    publish();
    acquisition_tick();
    EXPECT_EQ(ring_read_index, 1u);
    push({0x10000, fake::word(0, 0, 2)});
    publish();
    acquisition_tick();
    EXPECT_EQ(fake::calls.edges, std::vector<int>{1});
    EXPECT_EQ(channel_acc[0].channels[0].count, 2u);
}

// A break event: the stream lost `frames` frames that nothing stands in for.
std::vector<uint32_t> break_event(uint64_t frames) {
    return {RING_EVENT, EVENT_BREAK, uint32_t(frames), uint32_t(frames >> 32)};
}

struct break_fixture : process_fixture {
    void SetUp() override {
        process_fixture::SetUp();
        rack_testing::set_clock(48, 65535, 24000);  // 2000 frames/s: slot 0's scan rate
    }
    void TearDown() override {
        rack_testing::set_clock(0, 0, 0);
        process_fixture::TearDown();
    }
    void push_break(uint64_t frames) {
        for (uint32_t w : break_event(frames)) push({w});
    }
};

// After a break every channel's clock stands at the first scan position after the lost
// time, whichever channel was next: slot 0 scans 2 channels at 2000 positions a second,
// slot 3 its 2 channels at 500, so 640 lost frames (0.32 s) are 640 and 160 positions.
TEST_F(break_fixture, ChannelClocksPassOverTheLostTime) {
    push({word(0, 0, 1), word(0, 1, 2), word(0, 0, 3)});  // slot 0: channel 1 is next, at 3
    push_break(640);
    push({word(0, 1, 4), word(0, 0, 5), word(3, 0, 6)});
    publish();
    acquisition_tick();
    EXPECT_DOUBLE_EQ(channel_acc[0].channels[1].time, (643 + 2) * 0.0005);
    EXPECT_DOUBLE_EQ(channel_acc[0].channels[0].time, (644 + 2) * 0.0005);
    EXPECT_DOUBLE_EQ(channel_acc[3].channels[0].time, (160 + 2) * 0.002);
    EXPECT_DOUBLE_EQ(channel_acc[3].channels[1].time, 161 * 0.002);
    // The trace's sample after the break carries its true time.
    ASSERT_EQ(fake::calls.osc.size(), 2u);
    EXPECT_DOUBLE_EQ(fake::calls.osc[1].time, 643 * 0.0005);
    EXPECT_EQ(channel_acc[0].channels[0].count, 3u);
    EXPECT_EQ(fake::calls.stream_breaks, 1);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Stream break: 0.320 s of samples lost"});
    EXPECT_EQ(ring_read_index, fill);
}

// The frame stream's counter shows gaps of any length; a break that is not a whole scan
// cycle still leaves each channel at a position of its own.
TEST_F(break_fixture, ABreakOfPartOfAScanCycleKeepsEachChannelOnItsPositions) {
    push({word(0, 0, 1)});  // channel 1 is next, at 1
    push_break(3);
    publish();
    acquisition_tick();
    EXPECT_DOUBLE_EQ(channel_acc[0].channels[1].time, 5 * 0.0005);
    EXPECT_DOUBLE_EQ(channel_acc[0].channels[0].time, 4 * 0.0005);
}

TEST_F(break_fixture, ARecordingEndsAtTheBreakAndSaysWhyAnArmedOneWaits) {
    struct row {
        int state, mode;
        int state_after;
        std::vector<std::string> log;
    };
    const row rows[] = {
        {2, 1, 0, {"Stream break: 0.032 s of samples lost", "Write file: recording ended, samples lost in a stream break"}},
        {1, 1, 1, {"Stream break: 0.032 s of samples lost"}},
        {0, 1, 0, {"Stream break: 0.032 s of samples lost"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "state " << r.state << ", mode " << r.mode);
        set_write_state(r.state);
        set_write_trigger_mode(r.mode);
        write_start_time = 0;
        fake::calls.log.clear();
        fake::calls.write_controls.clear();
        push({word(0, 0, 1)});
        push_break(64);
        push({word(0, 0, 2)});
        publish();
        acquisition_tick();
        EXPECT_EQ(write_state(), r.state_after);
        EXPECT_EQ(fake::calls.log, r.log);
        EXPECT_EQ(fake::calls.write_controls, r.state == 2 ? std::vector<bool>{false} : std::vector<bool>{});
    }
}

TEST_F(process_fixture, RecordingHonoursTheDurationFromItsReference) {
    // Manual start on a running rack: the first sample after the start marker is the
    // reference, so a duration of 2.5 ms keeps the samples at 2, 3 and 4 ms of channel 0
    // and ends the recording at 5 ms.
    set_write_state(1);
    set_write_trigger_mode(1);
    write_duration = 0.0025;
    push({word(0, 0, 1), word(0, 0, 2), RING_EVENT, 0, word(0, 0, 3), word(0, 0, 4), word(0, 0, 5)});
    publish();
    acquisition_tick();
    EXPECT_EQ(write_state(), 2);
    EXPECT_DOUBLE_EQ(write_start_time, 0.002);
    push({word(0, 0, 6)});
    publish();
    acquisition_tick();
    EXPECT_EQ(write_state(), 0);
    EXPECT_EQ(fake::calls.write_controls, std::vector<bool>{false});

    // Edge start: the first sample after the edge, of any channel, is the reference.
    set_write_state(1);
    set_write_trigger_mode(2);
    write_duration = 0.0015;
    push({RING_EVENT, 0x10000, word(0, 1, 9)});
    publish();
    acquisition_tick();
    EXPECT_EQ(write_state(), 2);
    EXPECT_DOUBLE_EQ(write_start_time, 0.0005);  // channel 1's first sample
    // channel 1 at 1.5 ms is still within 1.5 ms of it; channel 0 at 4 ms is not.
    push({word(0, 1, 10)});
    publish();
    acquisition_tick();
    EXPECT_EQ(write_state(), 2);
    push({word(0, 0, 6)});
    publish();
    acquisition_tick();
    EXPECT_EQ(write_state(), 0);

    // Duration 0 is unlimited.
    set_write_state(2);
    write_start_time = 0;
    write_duration = 0;
    push({word(0, 0, 8)});
    publish();
    acquisition_tick();
    EXPECT_EQ(write_state(), 2);
}

TEST_F(process_fixture, DebugLogsWriteStartedAndRepaintsEveryFourthTick) {
    debug_enabled = 1;
    set_write_state(1);
    set_write_trigger_mode(1);
    push({RING_EVENT, 0});
    publish();
    acquisition_tick();
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Write started"});
    for (int i = 0; i < 7; ++i) acquisition_tick();
    EXPECT_EQ(fake::calls.repaints, 2);
    EXPECT_EQ(fake::calls.ticks, 8);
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
        {{600, 4294967295u, 0, 0, 0, 0, 1, 3, 0}, "600 packets, 4294967295 lost, SMI excessive words 1, 3 foreign datagrams"},
        {{700, 4294967295u, 0, 0, 0, 0, 1, 3, 2},
         "700 packets, 4294967295 lost, SMI excessive words 1, 3 foreign datagrams, 2 rejected"},
        {{800, 4294967295u, 0, 0, 0, 0, 1, 3, 2}, nullptr},
    };
    for (const auto& c : cases) {
        fake::calls.log.clear();
        rack_testing::set_stats(c.s);
        log_stream_stats();
        if (c.line)
            EXPECT_EQ(fake::calls.log, std::vector<std::string>{c.line});
        else
            EXPECT_TRUE(fake::calls.log.empty()) << c.s.packets;
    }
    // From the tick: every 4th call.
    fake::calls.log.clear();
    rack_stats now;
    rack_get_stats(&now);
    now.lost_words += 1;
    rack_testing::set_stats(now);
    for (int i = 0; i < 4; ++i) acquisition_tick();
    EXPECT_EQ(fake::calls.log.size(), 1u);
}

// Without a rack every library operation is refused: what the controls do then is
// what they do when the server has gone away.
struct refused_control {
    const char* name;
    void (*act)();
    int acquiring_before;
    const char* log;
    std::vector<bool> run_controls;
    std::vector<bool> write_controls;
};

// Test lists and failures show the case's name, not a dump of its bytes.
void PrintTo(const refused_control& c, std::ostream* os) { *os << c.name; }

struct refused_controls : process_fixture, ::testing::WithParamInterface<refused_control> {};

TEST_P(refused_controls, SayWhyAndLeaveTheRackStopped) {
    const refused_control& c = GetParam();
    acquiring = c.acquiring_before;
    fake::calls.run_controls.clear();
    c.act();
    EXPECT_EQ(acquiring, 0);
    EXPECT_EQ(write_state(), 0);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{c.log});
    EXPECT_EQ(fake::calls.run_controls, c.run_controls);
    EXPECT_EQ(fake::calls.write_controls, c.write_controls);
    EXPECT_EQ(session().rack_failed, 1);
}

const refused_control refused_cases[] = {
    {"start", [] { start_stop_cb(); }, 0, "Start: Not initialized", {true, false}, {}},
    {"stop", [] { start_stop_cb(); }, 1, "Stop: Not initialized", {false}, {}},
    {"write_toggle_on_a_stopped_rack", [] { write_toggle_cb(1); }, 0, "Start: Not initialized", {true, false},
     {false}},
    {"autobalance", [] { autobalance_cb(); }, 0, "Autobalance: Not initialized", {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, refused_controls, ::testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a server that goes away ----------------------------------------------------------------

struct loss_case {
    const char* name;
    int acquiring, write_state;
    bool close_control;  // else the stream falls silent
    int ticks;           // until the line comes
    const char* line;    // null: never
};
void PrintTo(const loss_case& c, std::ostream* os) { *os << c.name; }

struct server_loss : process_fixture, ::testing::WithParamInterface<loss_case> {};

// Said once, when it happens: what was lost and how to connect again; the toolbar shows
// the rack stopped and a recording is finished. A stopped rack sends nothing, so only
// its control connection is watched.
TEST_P(server_loss, IsSaidOnceWithWhatToDo) {
    const loss_case& c = GetParam();
    acquiring = c.acquiring;
    start_acquisition();  // the watch starts from the count of now
    set_write_state(c.write_state);
    fake::calls.log.clear();
    fake::calls.run_controls.clear();
    // A running stream first: the count moves on every tick.
    for (int i = 0; i < 3 * STREAM_SILENT_TICKS; ++i) {
        rack_testing::add_write_count(100);
        acquisition_tick();
    }
    ASSERT_TRUE(fake::calls.log.empty()) << fake::calls.log.front();
    if (c.close_control) {
        control.lose();
    }
    int ticks = 0;
    while (ticks < 5 * STREAM_SILENT_TICKS && fake::calls.log.empty()) {
        acquisition_tick();
        ++ticks;
    }
    for (int i = 0; i < 3 * STREAM_SILENT_TICKS; ++i) acquisition_tick();
    if (!c.line) {
        EXPECT_TRUE(fake::calls.log.empty()) << fake::calls.log.front();
        EXPECT_EQ(acquiring, c.acquiring);
        return;
    }
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{c.line});
    EXPECT_EQ(acquiring, 0);
    EXPECT_EQ(write_state(), 0);
    EXPECT_EQ(fake::calls.run_controls, c.acquiring ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(session().rack_failed, 1) << "Apply connects again, also to the same address";
}

const loss_case loss_cases[] = {
    {"control_closed_while_recording", 1, 2, true, 1,
     "Server lost: the control connection closed. Acquisition stopped, recording ended. "
     "Change -> Apply connects again"},
    {"control_closed_while_armed", 1, 1, true, 1,
     "Server lost: the control connection closed. Acquisition stopped, recording ended. "
     "Change -> Apply connects again"},
    {"control_closed_while_running", 1, 0, true, 1,
     "Server lost: the control connection closed. Acquisition stopped. Change -> Apply connects again"},
    {"control_closed_while_stopped", 0, 0, true, 1,
     "Server lost: the control connection closed. Change -> Apply connects again"},
    {"stream_silent_while_recording", 1, 2, false, STREAM_SILENT_TICKS,
     "Server lost: no samples in the stream for 1.5 s. Acquisition stopped, recording ended. "
     "Change -> Apply connects again"},
    {"stream_silent_while_stopped", 0, 0, false, 0, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, server_loss, ::testing::ValuesIn(loss_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a connection in this run there is nothing to lose, nor to say.
TEST_F(process_fixture, NoRingNoWatch) {
    sampling_for_tests().sample_ring = nullptr;
    control.lose();
    for (int i = 0; i < 2 * STREAM_SILENT_TICKS; ++i) acquisition_tick();
    EXPECT_TRUE(fake::calls.log.empty()) << fake::calls.log.front();
}

// A message of a failed operation says how to connect again once the connection is gone.
TEST_F(process_fixture, FailuresAfterTheLossSayHowToConnectAgain) {
    control.lose();
    acquisition_tick();
    ASSERT_EQ(acquiring, 0);
    fake::calls.log.clear();
    start_stop_cb();
    ASSERT_EQ(fake::calls.log.size(), 1u);
    EXPECT_EQ(fake::calls.log[0], "Start: Not initialized. Change -> Apply connects again");
}

TEST_F(process_fixture, StopEndsARecordingBeforeTheStream) {
    set_write_state(2);
    start_stop_cb();
    EXPECT_EQ(acquiring, 0);
    EXPECT_EQ(write_state(), 0);
    EXPECT_EQ(fake::calls.write_controls, std::vector<bool>{false});
}

TEST_F(process_fixture, WriteToggleOffEndsTheRecordingOnly) {
    set_write_state(1);
    write_toggle_cb(0);
    EXPECT_EQ(write_state(), 0);
    EXPECT_EQ(acquiring, 1);
    EXPECT_TRUE(fake::calls.log.empty());
}

}  // namespace
