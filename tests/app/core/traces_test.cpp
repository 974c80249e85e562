// The trace registry: which channel is on which trace, and what each trace's view is
// told when a channel comes or goes.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "core/traces.h"
#include "fake_parts.h"

using namespace app;

namespace {

using call = std::tuple<int, int, int, int>;  // trace, on (-1: stop), slot, channel

struct trace_registry_test : ::testing::Test {
    void SetUp() override { fake::reset_app(); }
};

TEST_F(trace_registry_test, ReattachmentKeepsSourcesTheRackLacks) {
    fake::put_module(2, 10, 8, 4);
    rack_modules[2].n_channels = 4;
    const int slots[4] = {2, -1, 9, 2};
    const int channels[4] = {3, -1, 0, 4};  // trace 1 without a source, slot 9 absent, channel 4 inactive
    for (int i = 0; i < 4; ++i) set_trace_source(i, slots[i], channels[i]);
    reattach_traces();
    EXPECT_EQ(fake::calls.set_trace, (std::vector<call>{{0, 1, 2, 3}, {2, 0, 9, 0}, {3, 0, 2, 4}}));
    EXPECT_EQ(trace_of_channel(2, 3), 0);
    EXPECT_EQ(trace_of_channel(2, 4), -1) << "a detached trace sends no samples";
    EXPECT_EQ(find_free_trace(), 1);
}

TEST_F(trace_registry_test, WithoutAConnectionEveryTraceWithASourceIsDetachedAndKeepsIt) {
    const int slots[4] = {2, -1, 9, 0};
    const int channels[4] = {3, -1, 0, 1};
    for (int i = 0; i < 4; ++i) set_trace_source(i, slots[i], channels[i]);
    detach_traces();
    EXPECT_EQ(fake::calls.set_trace, (std::vector<call>{{0, 0, 2, 3}, {2, 0, 9, 0}, {3, 0, 0, 1}}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(traces().traces[i].attached);
        EXPECT_EQ(traces().traces[i].slot, slots[i]) << "the source stays for the next rack";
    }
}

TEST_F(trace_registry_test, AChannelOnATraceSendsItsSamplesThereUntilItLeaves) {
    fake::put_module(1, 10, 8, 4);
    channel_to_trace(2, 1, 1, 5);
    EXPECT_EQ(trace_of_channel(1, 5), 2);
    // Another channel on the same trace takes it over: the first one sends nowhere.
    channel_to_trace(2, 1, 1, 6);
    EXPECT_EQ(trace_of_channel(1, 5), -1);
    EXPECT_EQ(trace_of_channel(1, 6), 2);
    channel_to_trace(0, 1, 1, 7);
    detach_channels_from(1, 7);
    EXPECT_EQ(trace_of_channel(1, 7), -1);
    EXPECT_EQ(trace_of_channel(1, 6), 2) << "channels below the count stay";
    channel_to_trace(2, 0, 1, 6);
    EXPECT_EQ(trace_of_channel(1, 6), -1);
    EXPECT_EQ(traces().traces[2].slot, 1) << "a detached trace keeps its source";
    // Outside the traces this run has, and outside the rack: nothing.
    set_trace_count(2);
    channel_to_trace(3, 1, 1, 1);
    channel_to_trace(-1, 1, 1, 1);
    channel_to_trace(0, 1, 8, 1);
    channel_to_trace(0, 1, 1, 32);
    EXPECT_EQ(trace_of_channel(1, 1), -1);
    EXPECT_EQ(trace_of_channel(8, 1), -1);
}

TEST_F(trace_registry_test, FindFreeTraceTakesTheFirstUnattachedOfThisRun) {
    struct free_case {
        const char* name;
        int trace_count;
        int attached;  // bit t: trace t attached
        int free_trace;
    };
    const free_case cases[] = {
        {"none attached", 4, 0x0, 0},
        {"first two attached", 4, 0x3, 2},
        {"a gap", 4, 0xD, 1},
        {"all attached", 4, 0xF, -1},
        {"no traces", 0, 0x0, -1},
        {"fewer traces, all attached", 2, 0x3, -1},
    };
    fake::put_module(0, 10, 8, 4);
    for (const free_case& c : cases) {
        traces_for_tests() = {};
        set_trace_count(4);
        for (int t = 0; t < 4; ++t)
            if (c.attached >> t & 1) channel_to_trace(t, 1, 0, t);
        set_trace_count(c.trace_count);
        EXPECT_EQ(find_free_trace(), c.free_trace) << c.name;
    }
}

TEST_F(trace_registry_test, ASetUpCarriesTheChannelsRateRangeAndCalibration) {
    static const rack_range ranges[] = {{-10.24f, 10.24f, 16, 0}, {-20.0f, 20.0f, 16, -3}};
    static rack_calib calib[2 * 8];
    fake::put_module(3, 10, 8, 2, 5000);
    rack_module& m = rack_modules[3];
    m.ranges = ranges;
    m.calib = calib;
    calib[2 * 4 + 1] = {0.5f, -2.0f};
    m.channels[4].range = 1;
    const trace_setup s = channel_trace_setup(3, 4);
    EXPECT_EQ(s.rate, 5000);
    EXPECT_DOUBLE_EQ(s.span, 40.0 * 1e-3);  // millivolts scaled to volts
    EXPECT_DOUBLE_EQ(s.base, -2.0 * 1e-3);
    EXPECT_DOUBLE_EQ(s.gain, 0.5 * 1e-3);
    m.channels[4].range = 2;  // beyond the table: unit scaling
    const trace_setup u = channel_trace_setup(3, 4);
    EXPECT_EQ(std::tie(u.span, u.base, u.gain), std::make_tuple(1.0, 1.0, 1.0));
}

TEST_F(trace_registry_test, ClosingStopsEveryTraceAndKeepsItsSource) {
    fake::put_module(0, 10, 8, 4);
    channel_to_trace(1, 1, 0, 2);
    fake::calls = {};
    stop_traces();
    ASSERT_EQ(fake::calls.set_trace.size(), 4u);
    for (const auto& c : fake::calls.set_trace) EXPECT_EQ(std::get<1>(c), -1) << "a stop, not a detach";
    EXPECT_TRUE(traces().traces[1].attached);
    EXPECT_EQ(trace_of_channel(0, 2), 1);
}

}  // namespace
