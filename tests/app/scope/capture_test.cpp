// The oscilloscope's data path without a display: capture rings, free run and the
// triggers, drawing of captures, display changes applied to what is plotted, and the
// ring and list sizing per rack.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "osc_fixture.h"

using namespace app;
using namespace osc_test;

namespace {

// ---- sizing -------------------------------------------------------------------------------

struct capture_case {
    const char* name;
    double window, period;
    uint32_t ring_mask;  // 0: no rings
    int32_t expected;
};
class capture_len_test : public testing::TestWithParam<capture_case> {};

TEST_P(capture_len_test, is_even_and_fits_the_rings) {
    const capture_case& c = GetParam();
    osc_test::reset_records();
    osc_state.ring_mask = c.ring_mask;
    EXPECT_EQ(osc_capture_len(c.window, c.period), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    osc, capture_len_test,
    testing::Values(capture_case{"whole_periods", 0.040, 0.001, 0, 42}, capture_case{"part_period", 0.0105, 0.001, 0, 12},
                    capture_case{"odd_count_rounds_up", 0.011, 0.001, 0, 14},
                    capture_case{"empty_window_still_two", 0.0, 0.001, 0, 2},
                    capture_case{"longest_window_at_100kHz", 20.0, 1e-5, 2097151, 2000002},
                    capture_case{"beyond_the_ring_is_cut_to_it", 20.0, 1.0 / 52, 1023, 1022},
                    capture_case{"no_period_is_no_capture", 1.0, std::nan(""), 1023, 2}),
    osc_test::case_name);

struct ring_case {
    const char* name;
    double rate;
    uint32_t words;
};
class ring_words_test : public testing::TestWithParam<ring_case> {};

TEST_P(ring_words_test, holds_the_longest_capture) {
    EXPECT_EQ(osc_ring_words(GetParam().rate, 10.0), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(osc, ring_words_test,
                         testing::Values(ring_case{"no_rate", 0, 1024}, ring_case{"hz_51", 51, 1024},
                                         ring_case{"hz_52", 52, 2048}, ring_case{"hz_102", 102, 2048},
                                         ring_case{"hz_103", 103, 4096}, ring_case{"khz_100", 100000, 2097152},
                                         ring_case{"mhz_1", 1000000, 33554432}),
                         osc_test::case_name);

// The rack's highest rate comes truncated to whole hertz; a trace's own rate can be up
// to a fraction of a hertz above it and must still hold its longest capture.
class ring_allowance_test : public osc_fixture, public testing::WithParamInterface<double> {};

TEST_P(ring_allowance_test, trace_just_below_the_next_hertz_fits) {
    build(GetParam());
    const double longest = 40.0 * timediv_steps[osc_state.first_timediv].ns / 1e9;
    const double rate = GetParam() + 0.999;
    const double len = std::trunc(longest * rate) + 3;
    EXPECT_LE(len - std::fmod(len, 2.0), double(osc_state.ring_mask)) << "ring of " << osc_state.ring_mask + 1;
    set_window(longest);
    osc_set_trace(0, 1, 0, 0, rate, 1, 0, 1);
    EXPECT_EQ(osc_live[0].capture_len, int32_t(len - std::fmod(len, 2.0))) << "not cut short";
}

INSTANTIATE_TEST_SUITE_P(osc, ring_allowance_test, testing::Values(51.0, 52.0, 2929.0, 100000.0, 1000000.0),
                         [](const auto& info) { return "hz_" + std::to_string(int(info.param)); });

struct timediv_case {
    const char* name;
    double max_rate;
    const char *first, *last;
    int count;
    const char* preset;  // the item an empty configuration selects
};
class timediv_list_test : public osc_fixture, public testing::WithParamInterface<timediv_case> {};

TEST_P(timediv_list_test, offers_steps_down_to_the_sample_period) {
    const timediv_case& c = GetParam();
    build(c.max_rate);
    EXPECT_STREQ(timediv_steps[osc_state.first_timediv].label, c.first);
    EXPECT_EQ(osc_state.timediv_count, c.count);
    EXPECT_STREQ(timediv_steps[osc_state.first_timediv + osc_state.timediv_count - 1].label, c.last);
    EXPECT_STREQ(timediv_steps[osc_state.first_timediv + osc_state.timediv_item - 1].label, c.preset);
    const double ns = timediv_steps[osc_state.first_timediv + osc_state.timediv_item - 1].ns;
    EXPECT_DOUBLE_EQ(osc_state.window, 40 * ns / 1e9);
    EXPECT_DOUBLE_EQ(osc_state.divs_per_second, 1e9 / ns);
}

INSTANTIATE_TEST_SUITE_P(
    osc, timediv_list_test,
    testing::Values(timediv_case{"khz_100", 100000, "500 mS", "10 \u03bcs", 15, "2 mS"},
                    timediv_case{"no_module", 0, "500 mS", "1 ns", 27, "20 \u03bcs"},
                    timediv_case{"mhz_1", 1000000, "500 mS", "1 \u03bcs", 18, "500 \u03bcS"},
                    timediv_case{"khz_48", 48000, "500 mS", "50 \u03bcs", 13, "5 mS"},
                    timediv_case{"hz_51", 51, "500 mS", "20 mS", 5, "100 mS"}),
    osc_test::case_name);

TEST_F(osc_fixture, view_state_from_its_arguments) {
    EXPECT_EQ(osc_state.spin_limit, 10000);
    EXPECT_EQ(osc_state.lamp_ticks, 3);
    EXPECT_EQ(osc_state.trace_count, 4);
    EXPECT_FALSE(osc_setup({.trace_count = 5, .max_rate = 1000})) << "at most four traces";
    ASSERT_EQ(osc_plot.datasets.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(osc_plot.datasets[i].name, "Channel " + std::to_string(i + 1));
        EXPECT_EQ(osc_plot.datasets[i].color, trace_colors[i]);
        EXPECT_EQ(osc_plot.datasets[i].x.size(), size_t(OSC_TRACE_POINTS));
        EXPECT_EQ(px(i, 0), OSC_PARKED_X);
    }
    EXPECT_EQ(osc_plot.datasets[4].line_style, plot_line_style::dotted);
    EXPECT_EQ(py(4, 0), -10.0) << "below the screen until placed";
}

// Pages of the capture rings are the kernel's zero pages until a sample is written:
// the rings for the longest window at the highest rate cost what the captures fill.
struct ring_pages_fixture : osc_fixture {
    void SetUp() override {
        build(1000000);
        ASSERT_EQ(scope().rings_size, size_t(4) << 27) << "four rings of 2^25 words";
        resident.resize(scope().rings_size / page);
    }
    size_t resident_pages() {
        EXPECT_EQ(mincore(const_cast<uint32_t*>(scope().rings), scope().rings_size, resident.data()), 0);
        size_t n = 0;
        for (unsigned char r : resident) n += r & 1;
        return n;
    }
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident;
};

TEST_F(ring_pages_fixture, untouched_ring_pages_cost_nothing) {
    EXPECT_EQ(resident_pages(), 0u);
    attach(2, 1e6);
    feed_n(2, 5000, 7);
    EXPECT_LE(resident_pages(), 5000 * 4 / page + 2) << "only where samples went";
    osc_release();
    EXPECT_EQ(scope().rings, nullptr);
}

// A trigger that does not come keeps a short capture cycling through its own few
// pages, not through the whole ring sized for the longest window.
TEST_F(ring_pages_fixture, waiting_trigger_cycles_through_one_capture_of_pages) {
    set_window(0.02);  // 20002 samples at 1 MHz
    trigger_state.source = 0;
    trigger_state.level = 1e9;
    attach(0, 1e6);
    ASSERT_EQ(trigger_state.fired, 0);
    feed_n(0, 300000, 5);
    EXPECT_EQ(trigger_state.fired, 0);
    EXPECT_EQ(fill(0), 32767u) << "as full as its part of the ring gets";
    EXPECT_LE(resident_pages(), 32768 * 4 / page + 1);
}

// ---- free run -------------------------------------------------------------------------------

TEST_F(osc_fixture, free_run_draws_once_every_trace_is_complete) {
    set_window(0.01);  // 12 samples at 1 kHz, 8 at 500 Hz
    attach(0, 1000);
    attach(1, 500);
    ASSERT_EQ(osc_acq[0].capture_len, 12);
    ASSERT_EQ(osc_acq[1].capture_len, 8);
    for (uint32_t k = 0; k < 12; ++k) feed(0, {100 + k});
    EXPECT_TRUE(osc_acq[0].flags & TRACE_COMPLETE);
    EXPECT_DOUBLE_EQ(trigger_state.time, 0.011 - 0.006) << "the middle of the first complete capture";
    feed(0, {999});
    EXPECT_EQ(fill(0), 12u) << "a complete capture takes no samples";
    osc_tick();
    EXPECT_EQ(px(0, 0), OSC_PARKED_X) << "not drawn while trace 1 fills";

    feed_n(1, 8, 512);
    osc_tick();
    EXPECT_EQ(osc_state.new_capture, 1);
    // Trace 0: samples 0 .. 11 ms, x = 0 at 5 ms, 4000 divisions per second.
    EXPECT_NEAR(px(0, 0), -20.0, 1e-9);
    EXPECT_NEAR(px(0, 5), 0.0, 1e-9);
    EXPECT_NEAR(px(0, 11), 24.0, 1e-9);
    EXPECT_NEAR(py(0, 5), 105.0 / 1024 / 2.0, 1e-12) << "value over the 2 V/div preset";
    for (int p = 12; p < OSC_TRACE_POINTS; p += 397) EXPECT_EQ(px(0, p), px(0, 11)) << "rest repeats the last point";
    EXPECT_EQ(osc_live[0].mean_code, 105u);
    // Free run goes on: both captures restart together.
    EXPECT_EQ(fill(0), 0u);
    EXPECT_EQ(fill(1), 0u);
    EXPECT_EQ(trigger_state.fired, 1);
    EXPECT_EQ(trigger_state.time, 0.0);
}

// Up to as many samples as points, every sample is a point of its own.
TEST_F(osc_fixture, capture_of_no_more_samples_than_points_draws_each_sample) {
    set_window(1.998);  // 2000 samples at 1 kHz
    attach(0, 1000);
    ASSERT_EQ(osc_acq[0].capture_len, OSC_TRACE_POINTS);
    for (int k = 0; k < OSC_TRACE_POINTS; ++k) feed_one(0, uint32_t(k));
    osc_tick();
    for (int p = 0; p < OSC_TRACE_POINTS; ++p) {
        ASSERT_NEAR(py(0, p), p / 1024.0 / 2.0, 1e-12) << p;
        if (p > 0) {
            ASSERT_NEAR(px(0, p) - px(0, p - 1), 0.001 * 40 / 1.998, 1e-9) << p;
        }
    }
    EXPECT_EQ(osc_live[0].mean_code, 999u);
}

// A longer capture is cut into OSC_TRACE_POINTS / 2 slices, each drawn as a vertical
// span at its middle, from its lowest to its highest sample in the order they came: on
// a ramp from the first to the last sample of each slice, rising or falling.
struct slice_case {
    const char* name;
    int direction;  // +1 rising codes, -1 falling
};
class slice_test : public osc_fixture, public testing::WithParamInterface<slice_case> {};

TEST_P(slice_test, ramp_slices_drawn_as_spans_of_their_ends_in_time_order) {
    set_window(0.4);  // 4002 samples at 10 kHz
    attach(0, 10000);
    const int len = osc_acq[0].capture_len;
    ASSERT_EQ(len, 4002);
    const uint32_t top = 100000;
    auto code = [&](int k) { return GetParam().direction > 0 ? uint32_t(k) : top - uint32_t(k); };
    for (int k = 0; k < len; ++k) feed_one(0, code(k));
    osc_tick();
    // Sample k lies at (k - len / 2 + 1) sample periods from the middle: 0.01 div each.
    auto x_of = [&](int k) { return (k - len / 2 + 1) * 0.01; };
    const int slices = OSC_TRACE_POINTS / 2;
    for (int s = 0; s < slices; ++s) {
        const int first = len * s / slices, last = len * (s + 1) / slices - 1;
        ASSERT_NEAR(px(0, 2 * s), (x_of(first) + x_of(last)) / 2, 1e-6) << s;
        ASSERT_NEAR(px(0, 2 * s + 1), px(0, 2 * s), 1e-12) << s;
        ASSERT_NEAR(py(0, 2 * s), code(first) / 1024.0 / 2.0, 1e-9) << s;
        ASSERT_NEAR(py(0, 2 * s + 1), code(last) / 1024.0 / 2.0, 1e-9) << s;
    }
    const uint64_t sum = GetParam().direction > 0 ? uint64_t(len) * (len - 1) / 2
                                                 : uint64_t(len) * top - uint64_t(len) * (len - 1) / 2;
    EXPECT_EQ(osc_live[0].mean_code, uint32_t(sum / uint64_t(len))) << "the mean of every sample";
}
INSTANTIATE_TEST_SUITE_P(osc, slice_test, testing::Values(slice_case{"rising", 1}, slice_case{"falling", -1}),
                         case_name);

// A 2 V, 200 Hz sine at 500 ms/div, sampled at 10 kHz: every point of the old reduction
// fell on the same phase and drew a flat line at 0. Each slice holds four periods, so
// each shows the whole envelope, and no point lies outside it.
TEST_F(osc_fixture, fast_signal_on_a_slow_time_base_shows_its_envelope) {
    build(10000);
    set_window(20.0);
    const double gain = 10.0 / 16777216, base = -5.0;
    attach(0, 10000, base, gain);
    const int len = osc_acq[0].capture_len;
    ASSERT_EQ(len, 200002);
    for (int k = 0; k < len; ++k) {
        const double v = 2.0 * std::sin(2 * M_PI * 200.0 * k / 10000.0);
        feed_one(0, uint32_t(std::lround((v - base) / gain)));
    }
    osc_tick();
    const double vdiv = osc_live[0].vdiv;
    for (int s = 0; s < OSC_TRACE_POINTS / 2; ++s) {
        const double a = py(0, 2 * s) * vdiv, b = py(0, 2 * s + 1) * vdiv;
        ASSERT_GT(std::max(a, b), 1.99) << "slice " << s;
        ASSERT_LT(std::min(a, b), -1.99) << "slice " << s;
        ASSERT_LT(std::max(std::fabs(a), std::fabs(b)), 2.0 + 1e-5) << "slice " << s;
    }
    EXPECT_LT(px(0, 1), px(0, 2)) << "slices in time order";
    EXPECT_NEAR(px(0, OSC_TRACE_POINTS - 1), 20.0 - 0.02, 1e-3) << "the middle of the last slice (20 ms, 0.04 div)";
}

// A triggered capture lies wherever the ring had got to, here across its end.
TEST_F(osc_fixture, capture_across_the_end_of_the_ring_is_drawn_whole) {
    set_window(0.01);
    trigger_state.source = 0;
    trigger_state.level = 150.0 / 1024;
    attach(0, 1000);
    ASSERT_EQ(osc_acq[0].capture_mask, 1023u);
    feed_n(0, 2045, 100);
    feed(0, {200, 300, 300, 300, 300, 300});
    ASSERT_TRUE(osc_acq[0].flags & TRACE_COMPLETE);
    ASSERT_EQ(osc_acq[0].head, 3u);
    osc_tick();
    EXPECT_EQ(osc_live[0].mean_code, (6 * 100 + 200 + 5 * 300) / 12u);
    EXPECT_NEAR(py(0, 0), 100.0 / 1024 / 2.0, 1e-12);
    EXPECT_NEAR(py(0, 11), 300.0 / 1024 / 2.0, 1e-12);
}

// ---- level triggers ---------------------------------------------------------------------

struct level_case {
    const char* name;
    int edge;
    uint32_t prev, code;
    bool fires;
    double before;  // trigger time before the current sample, in sample periods
};
class level_trigger_test : public osc_fixture, public testing::WithParamInterface<level_case> {};

TEST_P(level_trigger_test, crossing_between_two_samples) {
    const level_case& c = GetParam();
    set_window(0.01);
    trigger_state.source = 0;
    trigger_state.edge = c.edge;
    trigger_state.level = 150.0 / 1024;  // code 150
    attach(0, 1000);
    ASSERT_EQ(trigger_state.threshold, 150);
    ASSERT_EQ(trigger_state.fired, 0);
    feed_n(0, 12, c.prev);  // a whole capture of history
    ASSERT_EQ(trigger_state.fired, 0);
    const double t = clock[0];
    feed(0, {c.code});
    EXPECT_EQ(trigger_state.fired, c.fires ? 1 : 0);
    if (c.fires) {
        EXPECT_NEAR(trigger_state.time, t - c.before * 0.001, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    osc, level_trigger_test,
    testing::Values(level_case{"rising_midway", 0, 100, 200, true, 0.5},
                    level_case{"rising_onto_the_level", 0, 100, 150, true, 0.0},
                    level_case{"rising_from_the_level", 0, 150, 200, false, 0},
                    level_case{"rising_equal_samples", 0, 150, 150, false, 0},
                    level_case{"rising_slope_falls", 0, 200, 100, false, 0},
                    level_case{"falling_midway", 1, 200, 100, true, 0.5},
                    level_case{"falling_onto_the_level", 1, 200, 150, true, 0.0},
                    level_case{"falling_equal_samples", 1, 150, 150, false, 0},
                    level_case{"falling_slope_rises", 1, 100, 200, false, 0},
                    level_case{"rising_quarter", 0, 140, 180, true, 0.75}),
    osc_test::case_name);

struct unreachable_case {
    const char* name;
    double level;
};
class unreachable_level_test : public osc_fixture, public testing::WithParamInterface<unreachable_case> {};

TEST_P(unreachable_level_test, never_triggers_on_either_slope) {
    set_window(0.01);
    trigger_state.source = 0;
    trigger_state.level = GetParam().level;
    attach(0, 1000);
    for (int edge : {0, 1}) {
        trigger_state.edge = edge;
        for (uint32_t code : {0u, 0xFFFFFFu, 0u, 0xFFFFFFu}) feed_n(0, 12, code);
        EXPECT_EQ(trigger_state.fired, 0) << "edge " << edge;
    }
}

INSTANTIATE_TEST_SUITE_P(osc, unreachable_level_test,
                         testing::Values(unreachable_case{"below_code_0", -1.0},
                                         unreachable_case{"above_the_largest_code", (16777216.0 + 10) / 1024}),
                         osc_test::case_name);

TEST_F(osc_fixture, crossing_without_a_whole_capture_of_history_waits) {
    set_window(0.01);
    trigger_state.source = 0;
    trigger_state.level = 150.0 / 1024;
    attach(0, 1000);
    feed_n(0, 10, 100);
    feed(0, {200});  // 11 samples: one short of a capture
    EXPECT_EQ(trigger_state.fired, 0);
    feed(0, {100, 200});
    EXPECT_EQ(trigger_state.fired, 1);
}

TEST_F(osc_fixture, trigger_keeps_half_a_capture_before_it_on_every_trace) {
    set_window(0.01);
    trigger_state.source = 0;
    trigger_state.level = 150.0 / 1024;
    attach(0, 1000);
    attach(1, 1000);
    feed_n(1, 20, 7);
    feed_n(0, 12, 100);
    feed(0, {200});
    ASSERT_EQ(trigger_state.fired, 1);
    EXPECT_EQ(fill(0), 7u) << "half a capture and the sample after the trigger";
    EXPECT_EQ(fill(1), 6u);
    feed_n(0, 4, 300);
    EXPECT_FALSE(osc_acq[0].flags & TRACE_COMPLETE);
    feed(0, {300});
    EXPECT_TRUE(osc_acq[0].flags & TRACE_COMPLETE) << "after half a window";
    feed_n(1, 6, 7);
    osc_tick();
    EXPECT_EQ(trigger_state.fired, 0) << "a drawn capture waits for the next trigger";
    // The crossing sits at x = 0: the sample before it at -0.5 ms, the one after at +0.5 ms.
    EXPECT_NEAR(px(0, 5), -0.5e-3 * 4000, 1e-9);
    EXPECT_NEAR(px(0, 6), 0.5e-3 * 4000, 1e-9);
}

// Another channel put on trace 1 just before the trigger: trace 1 has fewer than half a
// capture of its own samples, and what it draws must still be only those, never words
// its ring held for the channel before.
TEST_F(osc_fixture, trace_attached_just_before_a_trigger_draws_only_its_own_samples) {
    set_window(0.01);
    trigger_state.source = 0;
    trigger_state.level = 150.0 / 1024;
    attach(0, 1000);
    attach(1, 1000);
    feed_n(1, 1030, 999);  // the old channel's words fill the whole ring
    osc_set_trace(1, 1, 0, 7, 1000, 10.0, 0.0, 1.0 / 1024);
    feed_n(0, 12, 100);  // 0 .. 11 ms
    clock[1] = 0.010;
    feed_n(1, 2, 7);  // 10 and 11 ms
    feed(0, {200});
    ASSERT_EQ(trigger_state.fired, 1);
    feed_n(0, 5, 300);
    ASSERT_TRUE(osc_acq[0].flags & TRACE_COMPLETE);
    feed_n(1, 10, 7);
    ASSERT_TRUE(osc_acq[1].flags & TRACE_COMPLETE) << "a whole capture of its own";
    osc_tick();
    ASSERT_EQ(osc_state.new_capture, 1);
    for (int p = 0; p < 12; ++p) EXPECT_NEAR(py(1, p), 7.0 / 1024 / 2.0, 1e-12) << p;
    EXPECT_EQ(osc_live[1].mean_code, 7u);
    // Where its samples really lie: the first beside trace 0's sample at 10 ms.
    EXPECT_NEAR(px(1, 0), px(0, 4), 1e-9);
}

// Start puts every traced channel on its trace again and the samples' clock begins
// anew: what the trigger noted for the captures before (their time 0, a trigger that
// had fired) must not place or complete the new ones.
struct restart_case {
    const char* name;
    int source;  // -1 free run, 4 the external input
};
class restart_test : public osc_fixture, public testing::WithParamInterface<restart_case> {};

TEST_P(restart_test, captures_all_restarted_forget_the_old_trigger) {
    build(1000, true);
    set_window(0.01);
    trigger_state.source = GetParam().source;
    attach(0, 1000);
    attach(1, 1000);
    clock[0] = clock[1] = 100.0;  // an hour into the old clock
    feed_n(0, 12, 1);
    feed_n(1, 12, 1);
    osc_ext_trigger_edge(1);
    feed_n(1, 1, 1);
    ASSERT_NE(trigger_state.time, 0.0) << "trace 0 complete, or the edge fired";
    for (int i : {0, 1}) osc_set_trace(i, 1, 0, i, 1000, 10.0, 0.0, 1.0 / 1024);
    clock[0] = clock[1] = 0.0;
    feed_n(0, 12, 1);
    feed_n(1, 12, 1);
    osc_tick();
    if (GetParam().source < 0) {
        ASSERT_EQ(osc_state.new_capture, 1);
        EXPECT_NEAR(px(0, 0), -20.0, 1e-9) << "the middle of the new capture is time 0";
        EXPECT_NEAR(px(1, 0), -20.0, 1e-9);
    } else {
        EXPECT_EQ(osc_state.new_capture, 0) << "no capture without a new trigger";
        EXPECT_EQ(trigger_state.fired, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(osc, restart_test,
                         testing::Values(restart_case{"free_run", -1}, restart_case{"external", 4}),
                         osc_test::case_name);

// A break in the stream: the samples after it were taken long after those before it.
// No capture joins the two sides, and a trigger time from before it places nothing.
class stream_break_test : public osc_fixture, public testing::WithParamInterface<restart_case> {};

TEST_P(stream_break_test, captures_under_way_start_afresh) {
    build(1000, true);
    static int breaks;
    breaks = 0;
    spectrum_hooks.stream_break = [] { ++breaks; };
    set_window(0.01);
    trigger_state.source = GetParam().source;
    trigger_state.level = 150.0 / 1024;
    attach(0, 1000);
    attach(1, 1000);
    feed_n(0, 12, 100);
    feed_n(1, 6, 100);
    osc_ext_trigger_edge(1);
    feed(0, {200, 300});  // a level trigger, an external one, or trace 0 complete in free run
    ASSERT_NE(trigger_state.time, 0.0);
    ASSERT_FALSE(osc_acq[1].flags & TRACE_COMPLETE);
    osc_stream_break();
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(fill(0), 0u);
    EXPECT_EQ(fill(1), 0u);
    EXPECT_FALSE(osc_acq[0].flags & TRACE_COMPLETE);
    EXPECT_EQ(trigger_state.time, 0.0);
    EXPECT_EQ(trigger_state.ext_pending, 0);
    EXPECT_EQ(trigger_state.fired, GetParam().source < 0 ? 1 : 0);
    clock[0] = clock[1] = 10.0;  // ten seconds lost
    feed_n(0, 12, 100);
    feed_n(1, 12, 100);
    osc_tick();
    if (GetParam().source < 0) {
        ASSERT_EQ(osc_state.new_capture, 1);
        EXPECT_NEAR(px(0, 0), -20.0, 1e-9) << "the middle of the capture after the break is time 0";
        EXPECT_NEAR(px(1, 0), -20.0, 1e-9);
    } else {
        EXPECT_EQ(osc_state.new_capture, 0) << "no capture without a trigger after the break";
    }
}

INSTANTIATE_TEST_SUITE_P(osc, stream_break_test,
                         testing::Values(restart_case{"free_run", -1}, restart_case{"level", 0},
                                         restart_case{"external", 4}),
                         osc_test::case_name);

TEST_F(osc_fixture, stream_break_keeps_captures_that_are_all_complete) {
    set_window(0.01);
    attach(0, 1000);
    attach(1, 1000);
    feed_n(0, 12, 100);
    feed_n(1, 12, 100);
    const double trigger = trigger_state.time;
    osc_stream_break();
    EXPECT_TRUE(osc_acq[0].flags & TRACE_COMPLETE);
    EXPECT_TRUE(osc_acq[1].flags & TRACE_COMPLETE);
    EXPECT_EQ(trigger_state.time, trigger);
    osc_tick();
    EXPECT_EQ(osc_state.new_capture, 1);
    EXPECT_NEAR(px(0, 0), -20.0, 1e-9);
}

// ---- the external input -----------------------------------------------------------------

struct ext_case {
    const char* name;
    int source;  // 4: the external input
    int edge;
    int rising;
    bool pending;
};
class ext_edge_test : public osc_fixture, public testing::WithParamInterface<ext_case> {};

TEST_P(ext_edge_test, edge_of_the_selected_slope_is_noted) {
    const ext_case& c = GetParam();
    build(1000, true);
    trigger_state.source = c.source;
    trigger_state.edge = c.edge;
    osc_tick();
    osc_ext_trigger_edge(c.rising);
    EXPECT_EQ(trigger_state.ext_pending, c.pending ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(osc, ext_edge_test,
                         testing::Values(ext_case{"rising_for_rising", 4, 0, 1, true},
                                         ext_case{"falling_for_falling", 4, 1, 0, true},
                                         ext_case{"falling_for_rising", 4, 0, 0, false},
                                         ext_case{"rising_for_falling", 4, 1, 1, false},
                                         ext_case{"source_is_a_trace", 0, 0, 1, false},
                                         ext_case{"source_is_auto", -1, 0, 1, false}),
                         osc_test::case_name);

TEST_F(osc_fixture, external_edge_fires_at_the_next_sample_with_history) {
    build(1000, true);
    set_window(0.01);
    trigger_state.source = 4;
    attach(0, 1000);
    attach(1, 1000);
    feed_n(0, 5, 1);
    osc_ext_trigger_edge(1);
    feed(0, {1});
    EXPECT_EQ(trigger_state.ext_pending, 0) << "dropped: not a capture of history yet";
    EXPECT_EQ(trigger_state.fired, 0);
    feed_n(0, 10, 1);
    feed_n(1, 12, 2);
    osc_ext_trigger_edge(1);
    const double t = clock[1];
    feed(1, {2});  // any attached trace takes the pending edge
    EXPECT_EQ(trigger_state.fired, 1);
    EXPECT_DOUBLE_EQ(trigger_state.time, t);
    osc_ext_trigger_edge(1);
    feed(1, {2});
    EXPECT_EQ(trigger_state.ext_pending, 0) << "an edge while filling is dropped";
}

// An edge noted for the external input does not fire a trace source chosen after it.
TEST_F(osc_fixture, edge_pending_when_the_source_changes_is_dropped) {
    build(1000, true);
    set_window(0.01);
    trigger_state.source = 4;
    trigger_state.level = 150.0 / 1024;
    attach(0, 1000);
    feed_n(0, 12, 100);
    ASSERT_EQ(trigger_state.fired, 0);
    osc_ext_trigger_edge(1);
    ASSERT_EQ(trigger_state.ext_pending, 1);
    trigger_state.source = 0;
    osc_tick();
    feed(0, {100});  // no crossing
    EXPECT_EQ(trigger_state.fired, 0);
}

// ---- trigger settings -------------------------------------------------------------------

TEST_F(osc_fixture, trigger_level_line_follows_the_source_trace) {
    set_window(0.01);
    attach(1, 1000);
    trace_set_vdiv(1, 3);  // 0.5 V
    trace_offset_set(1, 250);
    trigger_state.source = 1;
    trig_level_set(500);
    widgets.level_steps.clear();
    osc_tick();
    EXPECT_DOUBLE_EQ(py(4, 0), (0.25 + 0.5) / 0.5);
    EXPECT_DOUBLE_EQ(py(4, 1), (0.25 + 0.5) / 0.5);
    EXPECT_EQ(osc_plot.datasets[4].color, 0x909000u) << "three quarters of the trace colour";
    EXPECT_EQ(widgets.level_steps, std::vector<int>{5});
    trace_hide_set(1, 1);
    trig_level_set(400);
    osc_tick();
    EXPECT_EQ(py(4, 0), -10.0) << "a hidden source's line leaves the screen";
    trigger_state.source = -1;
    osc_tick();
    EXPECT_EQ(py(4, 0), -10.0);
}

// Hiding, detaching, showing or attaching the source trace alone, with no trigger
// setting changed, takes the line away and brings it back at the next tick.
TEST_F(osc_fixture, level_line_follows_the_source_traces_visibility) {
    set_window(0.01);
    attach(1, 1000);
    trigger_state.source = 1;
    trig_level_set(500);
    osc_tick();
    const double shown = 0.5 / 2.0;
    ASSERT_DOUBLE_EQ(py(4, 0), shown);
    struct step {
        const char* what;
        void (*act)();
        double y;
    };
    const step steps[] = {
        {"hidden", [] { trace_hide_set(1, 1); }, -10.0},
        {"shown", [] { trace_hide_set(1, 0); }, shown},
        {"detached", [] { osc_test::osc_set_trace(1, 0, 0, 1, 1000, 10.0, 0.0, 1.0 / 1024); }, -10.0},
        {"attached", [] { osc_test::osc_set_trace(1, 1, 0, 1, 1000, 10.0, 0.0, 1.0 / 1024); }, shown},
        {"paused by a rate of 0, attached again at the tick", [] { osc_test::osc_set_trace(1, 1, 0, 1, 0, 0, 0, 0); },
         shown},
    };
    for (const step& s : steps) {
        s.act();
        osc_plot.redraw_pending = false;
        osc_tick();
        EXPECT_DOUBLE_EQ(py(4, 0), s.y) << s.what;
        EXPECT_DOUBLE_EQ(py(4, 1), s.y) << s.what;
        EXPECT_TRUE(osc_plot.redraw_pending) << s.what;
    }
}

// The line stands in the source trace's divisions: a new volts/div or offset of that
// trace alone moves it at the next tick.
TEST_F(osc_fixture, level_line_follows_the_source_traces_scale) {
    set_window(0.01);
    attach(1, 1000);
    trigger_state.source = 1;
    trig_level_set(500);
    osc_tick();
    ASSERT_DOUBLE_EQ(py(4, 0), 0.5 / 2.0);
    trace_set_vdiv(1, 3);  // 0.5 V
    osc_tick();
    EXPECT_DOUBLE_EQ(py(4, 0), 0.5 / 0.5);
    trace_offset_set(1, 250);
    osc_tick();
    EXPECT_DOUBLE_EQ(py(4, 1), (0.25 + 0.5) / 0.5);
}

// The source chosen and a trace attached in the same tick: the tick must still take
// the new source over, with its own threshold.
TEST_F(osc_fixture, source_change_survives_an_attach_in_the_same_tick) {
    set_window(0.01);
    attach(0, 1000, 0.0, 1.0 / 1024);
    attach(1, 1000, -1.0, 1.0 / 2048);
    trigger_state.source = 1;
    trigger_state.level = 0.0;
    osc_set_trace(0, 1, 0, 0, 1000, 10.0, 0.0, 1.0 / 1024);
    osc_tick();
    EXPECT_EQ(trigger_state.applied_source, 1);
    EXPECT_EQ(trigger_state.threshold, 2048) << "from trace 1's base and gain";
    EXPECT_EQ(trigger_state.fired, 0);
}

TEST_F(osc_fixture, auto_chosen_with_an_attach_in_the_same_tick_runs_free) {
    set_window(0.01);
    trigger_state.source = 0;
    trigger_state.level = 0.5;
    attach(0, 1000);
    ASSERT_EQ(trigger_state.fired, 0);
    trigger_state.source = -1;
    osc_set_trace(1, 1, 0, 1, 1000, 10.0, 0.0, 1.0 / 1024);
    osc_tick();
    feed_n(0, 12, 5);
    feed_n(1, 12, 5);
    osc_tick();
    EXPECT_EQ(osc_state.new_capture, 1) << "captures drawn without a trigger";
}

TEST_F(osc_fixture, new_calibration_of_the_source_trace_moves_its_threshold_at_once) {
    set_window(0.01);
    trigger_state.source = 0;
    trigger_state.level = 1.0;
    attach(0, 1000, 0.0, 1.0 / 1024);
    ASSERT_EQ(trigger_state.threshold, 1024);
    osc_set_trace(0, 1, 0, 0, 1000, 10.0, -1.0, 1.0 / 1024);
    EXPECT_EQ(trigger_state.threshold, 2048);
    EXPECT_EQ(trigger_state.fired, 0);
}

// ---- display changes --------------------------------------------------------------------

struct drawn_fixture : osc_fixture {
    // One free-run capture of trace 0 drawn: 12 samples at 1 kHz, codes 1024 .. 1035.
    void SetUp() override {
        osc_fixture::SetUp();
        set_window(0.01);
        attach(0, 1000);
        for (uint32_t k = 0; k < 12; ++k) feed(0, {1024 + k});
        osc_tick();
        ASSERT_NEAR(px(0, 0), -20.0, 1e-9);
        osc_plot.redraw_pending = false;
    }
};

TEST_F(drawn_fixture, hiding_moves_the_points_aside_and_back) {
    trace_hide_set(0, 1);
    osc_tick();
    EXPECT_NEAR(px(0, 0), -20.0 + OSC_HIDDEN_SHIFT, 1e-6);
    EXPECT_NEAR(px(0, 1999), 24.0 + OSC_HIDDEN_SHIFT, 1e-6);
    EXPECT_TRUE(osc_plot.redraw_pending);
    trace_hide_set(0, 0);
    osc_tick();
    EXPECT_NEAR(px(0, 0), -20.0, 1e-6);
    EXPECT_NEAR(px(0, 1999), 24.0, 1e-6);
    // A parked dataset is never walked.
    trace_hide_set(3, 1);
    osc_tick();
    EXPECT_EQ(px(3, 0), OSC_PARKED_X);
    // A hidden trace is drawn aside.
    trace_hide_set(0, 1);
    osc_tick();
    for (uint32_t k = 0; k < 12; ++k) feed(0, {1024 + k});
    osc_tick();
    EXPECT_GT(px(0, 0), OSC_HIDDEN_MARK);
}

TEST_F(drawn_fixture, volts_per_division_and_offset_rescale_the_points) {
    const double y0 = py(0, 3);
    ASSERT_NEAR(y0, (1027.0 / 1024) / 2.0, 1e-12);
    trace_set_vdiv(0, 3);         // 0.5 V
    trace_offset_set(0, -500);    // -0.5 V
    osc_tick();
    EXPECT_NEAR(py(0, 3), (1027.0 / 1024 - 0.5) / 0.5, 1e-12) << "as if drawn with the new settings";
    EXPECT_NEAR(px(0, 3), -8.0, 1e-9) << "x unchanged";
}

TEST_F(drawn_fixture, new_time_base_rescales_and_restarts_the_captures) {
    feed_n(0, 4, 1);
    timediv_select(1);  // a longer window than 10 ms
    const double ratio = 0.01 / osc_state.window;
    osc_tick();
    EXPECT_NEAR(px(0, 0), -20.0 * ratio, 1e-9);
    EXPECT_NEAR(px(0, 11), 24.0 * ratio, 1e-9);
    EXPECT_EQ(fill(0), 0u) << "the capture restarts";
    EXPECT_EQ(osc_acq[0].capture_len, osc_capture_len(osc_state.window, 0.001));
    EXPECT_EQ(osc_state.acq_window, osc_state.window);
}

// A capture taken with the old window and drawn in the tick that takes the new one
// over lands where a capture of the new window would put the same times.
TEST_F(drawn_fixture, capture_completed_as_the_time_base_changes_is_scaled_once) {
    for (uint32_t k = 0; k < 12; ++k) feed(0, {1024 + k});
    osc_state.window = 0.02;  // chosen in this tick
    osc_state.divs_per_second = 40.0 / 0.02;
    osc_tick();
    // Sample 5 of 12 is the capture's middle (x = 0); sample 0 lies 5 ms before it.
    EXPECT_NEAR(px(0, 0), -0.005 * 2000, 1e-9);
    EXPECT_NEAR(px(0, 5), 0.0, 1e-9);
}

TEST_F(drawn_fixture, time_base_change_mid_capture_recentres_the_next_one) {
    attach(1, 1000);
    clock[1] = clock[0];  // one time base for both channels
    feed_n(0, 12, 1);  // trace 0 complete: free run takes its middle as time 0
    feed_n(1, 3, 1);
    ASSERT_NE(trigger_state.time, 0.0);
    osc_state.window = 0.005;
    osc_state.divs_per_second = 40.0 / 0.005;
    osc_tick();
    clock[1] = clock[0];
    ASSERT_EQ(osc_acq[0].capture_len, 8);
    feed_n(0, 8, 1);
    feed_n(1, 8, 1);
    osc_tick();
    ASSERT_EQ(osc_state.new_capture, 1);
    // 8 samples 1 ms apart around the middle of the first to complete, 8000 div/s.
    EXPECT_NEAR(px(0, 0), -3e-3 * 8000, 1e-9) << "not where the old trigger time would put it";
    EXPECT_NEAR(px(1, 0), -3e-3 * 8000, 1e-9);
}

TEST_F(drawn_fixture, detaching_parks_the_points_and_disables_the_controls) {
    widgets.controls.clear();
    osc_set_trace(0, 0, 0, 0, 1000, 10.0, 0.0, 1.0 / 1024);
    EXPECT_NEAR(px(0, 0), -20.0, 1e-9) << "nothing changes before the tick";
    osc_tick();
    for (int p = 0; p < OSC_TRACE_POINTS; p += 199) {
        EXPECT_EQ(px(0, p), OSC_PARKED_X);
        EXPECT_EQ(py(0, p), 0.0);
    }
    EXPECT_TRUE(osc_plot.redraw_pending);
    EXPECT_EQ(widgets.controls, (std::vector<std::pair<int, bool>>{{0, false}}));
    EXPECT_EQ(osc_get_trace(0, nullptr, nullptr), 0);
}

TEST_F(drawn_fixture, position_moves_the_plot_at_the_next_tick) {
    osc_state.position_req = 2.5f;
    osc_tick();
    EXPECT_EQ(osc_state.position, 2.5f);
    EXPECT_DOUBLE_EQ(osc_plot.x.min, -12.5);
    EXPECT_DOUBLE_EQ(osc_plot.x.max, 7.5);
    EXPECT_TRUE(osc_plot.redraw_pending);
}

TEST_F(drawn_fixture, lamp_lights_with_a_capture_and_goes_dark_two_ticks_later) {
    EXPECT_EQ(widgets.lamp, std::vector<bool>{true});
    osc_tick();
    EXPECT_EQ(widgets.lamp, std::vector<bool>{true});
    osc_tick();
    EXPECT_EQ(widgets.lamp, (std::vector<bool>{true, false}));
}

// ---- attaching ----------------------------------------------------------------------------

TEST_F(osc_fixture, attach_takes_effect_at_the_next_tick) {
    set_window(0.01);
    osc_set_trace(2, 1, 5, 3, 1000, 10.0, 0.0, 1.0);
    EXPECT_EQ(osc_get_trace(2, nullptr, nullptr), 1);
    feed(2, {1});
    EXPECT_EQ(fill(2), 0u) << "no samples before the tick";
    osc_tick();
    EXPECT_EQ(widgets.controls, (std::vector<std::pair<int, bool>>{{2, true}}));
    feed(2, {1});
    EXPECT_EQ(fill(2), 1u);
}

TEST_F(osc_fixture, rate_zero_pauses_a_trace_until_the_next_tick) {
    set_window(0.01);
    attach(1, 1000);
    osc_set_trace(1, 0, 0, 0, 0.0, 0.0, 0.0, 0.0);
    int slot = -9, channel = -9;
    EXPECT_EQ(osc_get_trace(1, &slot, &channel), 1) << "the live record keeps its source";
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(channel, 1);
    feed(1, {1});
    EXPECT_EQ(fill(1), 0u);
    osc_tick();
    feed(1, {1});
    EXPECT_EQ(fill(1), 1u);
}

TEST_F(osc_fixture, trace_outside_the_view_is_refused) {
    for (int i : {-1, 4, 7}) {
        int slot = 42;
        EXPECT_EQ(osc_get_trace(i, &slot, nullptr), -1) << i;
        EXPECT_EQ(slot, 42) << "nothing written";
        osc_set_trace(i, 1, 0, 0, 1000, 1, 0, 1);
        osc_add_sample(i, 5, 0.0);  // the data road's trace bits can hold 5 .. 7
    }
    osc_set_trace(0, 1, 0, 0, std::nan(""), 1, 0, 1);
    osc_set_trace(0, 1, 0, 0, -5.0, 1, 0, 1);
    EXPECT_EQ(osc_get_trace(0, nullptr, nullptr), 0) << "no sample period, no attach";
}

TEST_F(osc_fixture, spectrum_hooks_see_samples_sources_and_ticks) {
    static std::vector<std::string> seen;
    seen.clear();
    spectrum_hooks.add_sample = [](int trace, uint32_t code, double) {
        seen.push_back("sample " + std::to_string(trace) + ":" + std::to_string(code));
    };
    spectrum_hooks.set_trace = [](int trace, const trace_setup&) { seen.push_back("trace " + std::to_string(trace)); };
    spectrum_hooks.tick = [](bool) { seen.push_back("tick"); };
    set_window(0.01);
    osc_add_sample(0, 1, 0.0);  // not attached: not passed on
    attach(0, 1000);
    osc_set_trace(0, 0, 0, 0, 0.0, 0, 0, 0);  // a pause is no new source
    osc_tick();
    feed_n(0, 13, 9);  // the 13th comes after the capture is complete, and is passed on
    EXPECT_EQ(seen.size(), 1u + 1u + 1u + 13u);
    EXPECT_EQ(seen[0], "trace 0");
    EXPECT_EQ(seen[1], "tick");
    EXPECT_EQ(seen.back(), "sample 0:9");
}

// After the rings are given back (the window closed), a trace whose live record is
// still attached must not take samples into them or draw from them.
TEST_F(osc_fixture, rings_given_back_are_never_used) {
    set_window(0.01);
    attach(0, 1000);
    feed_n(0, 12, 3);
    ASSERT_TRUE(osc_acq[0].flags & TRACE_COMPLETE);
    osc_set_trace(0, 0, 0, 0, 0.0, 0, 0, 0);
    osc_release();
    osc_tick();
    feed_n(0, 12, 3);
    osc_tick();
    EXPECT_FALSE(osc_acq[0].flags & TRACE_ATTACHED);
    // The next run's rings: the source is taken up again.
    ASSERT_TRUE(osc_setup({.trace_count = 4, .max_rate = 1000}));
    osc_settings_apply(osc_config_read(cfg));
    osc_tick();
    EXPECT_TRUE(osc_acq[0].flags & TRACE_ATTACHED);
    ASSERT_EQ(osc_acq[0].capture_len, osc_capture_len(osc_state.window, 0.001)) << "for this run's window";
    feed_n(0, osc_acq[0].capture_len, 3);
    osc_tick();
    EXPECT_EQ(osc_state.new_capture, 1);
}

}  // namespace
