// The spectrum view's data path without a display: set-up from the configuration, FFT
// lengths per rate, the decimated curves, hiding, parking, the sum and its restart,
// the tick's phases, the plot's texts, saving; and the curves drawn through the plot
// model into an offscreen image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "fft_fixture.h"
#include "plot/cairo/plot_draw.h"
#include "amplitude_spectrum/amplitude_spectrum.h"
#include "core/hooks.h"

using namespace app;
using namespace spectrum_test;

namespace {

constexpr double R = 100000.0;
constexpr int N = 65536;

class spectrum_view_test : public testing::Test {
protected:
    void SetUp() override {
        spectrum_hooks = {};
        current = this;
        config = config_new("");
    }
    void TearDown() override {
        spectrum_save_config(nullptr);
        spectrum_widgets = {};
        spectrum_hooks = {};
        config_free(config);
        current = nullptr;
    }

    // The view as the application builds it, with the widgets and redraws recorded.
    void setup(double rate = R, int max_len = N, int sync = 1) {
        ASSERT_EQ(spectrum_setup(&plot, {.max_rate = rate, .max_len = max_len, .db_ref = 140.0, .sync = sync, .config = config}), 0);
        spectrum_widgets.trace_row = [](int t, bool on) { current->rows.emplace_back(t, on); };
        spectrum_widgets.rms_text = [](int t, const char* text) { current->rms[t] = text; };
        plot.redraw_hook = [](void*) { ++current->redraws; };
    }
    // What the oscilloscope does when it attaches a source: the live record, then the hook.
    void attach(int t, double rate, double span = 10.0) {
        put_trace(t, rate, span);
        spectrum_hooks.set_trace(t, spectrum_inputs[t].setup);
    }
    void detach(int t) {
        trace_setup s = spectrum_inputs[t].setup;
        s.on = false;
        spectrum_hooks.set_trace(t, s);
    }
    // An FFT length chosen before any trace is attached, in force from the start.
    void use_points(int item) {
        fft_points_cb(item);
        spectrum_state.applied_points = spectrum_state.selected_points;
    }
    void tick() { spectrum_hooks.tick(false); }
    // A tick after the oscilloscope drew a capture.
    void capture_tick() { spectrum_hooks.tick(true); }
    // A full block of trace t: a sine at bin `bin` of `amplitude`.
    void fill_sine(int t, int bin, double amplitude) {
        feed_sine(t, spectrum_inputs[t].fft_len, bin, amplitude, 0.0);
    }
    const plot_dataset& ds(int d) const { return plot.datasets[static_cast<std::size_t>(d)]; }
    double x0(int d) const { return ds(d).x[0]; }
    bool parked(int d) const {
        return std::all_of(ds(d).x.begin(), ds(d).x.end(), [](double x) { return x == -2 * R; });
    }
    // The highest y of dataset d, and its x.
    std::pair<double, double> peak(int d) const {
        const plot_dataset& s = ds(d);
        std::size_t i = std::max_element(s.y.begin(), s.y.end()) - s.y.begin();
        return {s.x[i], s.y[i]};
    }

    static spectrum_view_test* current;
    plot_model plot;
    config_store* config = nullptr;
    std::vector<std::pair<int, bool>> rows;
    std::string rms[SPECTRUM_TRACES];
    int redraws = 0;
};
spectrum_view_test* spectrum_view_test::current = nullptr;

// ---- set-up ------------------------------------------------------------------------------

TEST_F(spectrum_view_test, every_curve_starts_parked_with_m_points) {
    setup();
    EXPECT_EQ(spectrum_state.curve_points, 1335);
    ASSERT_EQ(plot.datasets.size(), 8u);
    for (int d = 0; d < 8; ++d) {
        EXPECT_EQ(ds(d).name, std::to_string(d));
        EXPECT_EQ(ds(d).x.size(), 1335u);
        EXPECT_TRUE(parked(d)) << d;
        EXPECT_EQ(ds(d).color, trace_colors[d / 2]);
        EXPECT_EQ(ds(d).mode, d % 2 ? plot_mode::area : plot_mode::lines);
    }
    EXPECT_EQ(ds(1).area_alpha, 64);
    EXPECT_EQ(plot.x.scale, plot_scale::log10);
    EXPECT_EQ(plot.x.max, 50000.0);
    EXPECT_EQ(plot.y.max, 140.0);
    EXPECT_EQ(spectrum_hooks.add_sample, spectrum_add_sample);
}

TEST_F(spectrum_view_test, curve_points_follow_the_longest_length) {
    struct {
        int max_len, points;
    } cases[] = {{65536, 1335}, {2048, 1003}, {1024, 893}, {64, 7}};
    for (auto c : cases) EXPECT_EQ(spectrum_curve_points(c.max_len), c.points) << c.max_len;
}

// Lengths below 64 would let a 64-point block run past the trace's buffer; a failed
// set-up leaves no hook behind, not even one of an earlier run.
TEST_F(spectrum_view_test, unusable_lengths_build_nothing_and_empty_the_hooks) {
    setup();
    for (int max_len : {0, 1, 4, 32, 1000, 65535}) {
        EXPECT_NE(spectrum_setup(&plot, {.max_rate = R, .max_len = max_len, .db_ref = 140.0, .sync = 1, .config = config}), 0) << max_len;
        EXPECT_EQ(spectrum_hooks.add_sample, nullptr);
        EXPECT_EQ(spectrum_hooks.set_trace, nullptr);
        EXPECT_EQ(spectrum_hooks.tick, nullptr);
        EXPECT_EQ(spectrum_inputs[0].data, nullptr);
    }
}

struct offset_case {
    const char* name;
    double rate;
    std::vector<double> items;
};

class x_offsets : public spectrum_view_test, public testing::WithParamInterface<offset_case> {};

TEST_P(x_offsets, items_are_decades_up_to_a_hundredth_of_the_rate) {
    const offset_case& c = GetParam();
    setup(c.rate);
    double values[32];
    const int n = spectrum_x_offset_values(c.rate, spectrum_state.base_decade, values, 32);
    ASSERT_EQ(n, int(c.items.size()));
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(values[i], c.items[i]) << i;
    EXPECT_DOUBLE_EQ(plot.x.min, c.items[0]) << "default item 1";
    x_offset_cb(3);
    EXPECT_DOUBLE_EQ(plot.x.min, c.items[2]);
    EXPECT_EQ(spectrum_state.x_offset_item, 3);
    EXPECT_EQ(spectrum_state.redraw_requested, 1);
}

INSTANTIATE_TEST_SUITE_P(rates, x_offsets,
                         testing::Values(offset_case{"rate_100000", 100000.0, {0.1, 1, 10, 100, 1000}},
                                         offset_case{"rate_48000", 48000.0, {0.01, 0.1, 1, 10, 100}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a connection no module gives a rate: the view is laid out for the nominal
// one, with an axis to draw and offsets to offer.
TEST_F(spectrum_view_test, no_rate_lays_the_view_out_for_the_nominal_rate) {
    setup(0.0);
    EXPECT_EQ(spectrum_state.max_rate, SPECTRUM_NOMINAL_RATE);
    double values[32];
    EXPECT_EQ(spectrum_x_offset_values(spectrum_state.max_rate, spectrum_state.base_decade, values, 32), 5);
    EXPECT_EQ(plot.x.min, 0.1);
    EXPECT_EQ(plot.x.max, SPECTRUM_NOMINAL_RATE / 2);
    EXPECT_EQ(spectrum_state.x_offset_item, 1);
}

// An offset at or above the axis' upper end (a slow trace, a large clock divisor) left
// no room on the log axis and the plot black. The axis starts at the first of the
// offset's decades that leaves a decade of axis instead, for as long as the chosen
// offset does not fit; the choice itself is kept.
TEST_F(spectrum_view_test, offset_beyond_the_axis_end_starts_it_decades_below) {
    setup();
    x_offset_cb(5);  // 1000 Hz
    struct step {
        const char* what;
        double rate;  // of trace 0; 0: detached
        double min, max;
    } const steps[] = {
        {"a 10 kHz trace: 1000 Hz fits below 5 kHz", 10000, 1000, 5000},
        {"a 2 kHz trace: the axis ends at 1000 Hz", 2000, 100, 1000},
        {"a 15 Hz trace: the axis ends at 7.5 Hz", 15, 0.1, 7.5},
        {"detached: the rack's rate again", 0, 1000, R / 2},
    };
    for (const step& s : steps) {
        if (s.rate > 0)
            attach(0, s.rate);
        else
            detach(0);
        EXPECT_EQ(plot.x.max, s.max) << s.what;
        EXPECT_NEAR(plot.x.min, s.min, s.min * 1e-12) << s.what;
        EXPECT_LT(plot.x.min, plot.x.max) << s.what;
    }
    attach(0, 15);
    x_offset_cb(3);  // 10 Hz: still above 7.5 Hz
    EXPECT_NEAR(plot.x.min, 0.1, 1e-12);
    x_offset_cb(2);  // 1 Hz fits, if with less than a decade
    EXPECT_NEAR(plot.x.min, 1.0, 1e-12);
    EXPECT_EQ(spectrum_state.x_offset_item, 2);
}

struct stored_case {
    const char* name;
    int points, x_offset;  // as stored
    int points_item, x_offset_item;
};

class stored_items : public spectrum_view_test, public testing::WithParamInterface<stored_case> {};

// Every FFT length must stay a power of two between 64 and N, whatever the file says.
TEST_P(stored_items, are_brought_into_range) {
    const stored_case& c = GetParam();
    config_set_int(config, "fft", "points", c.points);
    config_set_int(config, "fft", "x_offset", c.x_offset);
    setup();
    EXPECT_EQ(spectrum_state.points_item, c.points_item);
    EXPECT_EQ(spectrum_state.x_offset_item, c.x_offset_item);
    EXPECT_EQ(spectrum_state.selected_points, 1024 << (c.points_item - 1));
    attach(0, R);
    EXPECT_EQ(spectrum_inputs[0].fft_len, 1024 << (c.points_item - 1));
}

INSTANTIATE_TEST_SUITE_P(files, stored_items,
                         testing::Values(stored_case{"defaults_for_0", 0, 0, 2, 1},
                                         stored_case{"in_range", 7, 5, 7, 5},
                                         stored_case{"above_the_lists", 8, 6, 7, 5},
                                         stored_case{"far_above", 99, 1000, 7, 5},
                                         stored_case{"negative", -3, -1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(spectrum_view_test, hide_states_come_from_bit_0_of_the_stored_values) {
    config_set_int(config, "fft_channel_1", "hidden", 1);
    config_set_int(config, "fft_channel_2", "hidden_sum", 3);
    config_set_int(config, "fft_channel_3", "hidden", 2);
    setup();
    EXPECT_EQ(spectrum_inputs[0].flags, SPECTRUM_HIDDEN);
    EXPECT_EQ(spectrum_panels[0].flags, PANEL_HIDE);
    EXPECT_EQ(spectrum_inputs[1].flags, SPECTRUM_HIDDEN_SUM);
    EXPECT_EQ(spectrum_panels[1].flags, PANEL_HIDE_SUM);
    EXPECT_EQ(spectrum_inputs[2].flags, 0);
}

// ---- FFT lengths and the axis ---------------------------------------------------------------

struct length_case {
    const char* name;
    int points_item;
    double fraction;  // of the fastest trace's rate R
    int fastest_len, other_len;
};

class lengths : public spectrum_view_test, public testing::WithParamInterface<length_case> {};

TEST_P(lengths, follow_the_selection_and_the_rate) {
    const length_case& c = GetParam();
    setup();
    use_points(c.points_item);
    attach(0, R);
    attach(1, R * c.fraction);
    spectrum_set_trace(0, spectrum_inputs[0].setup);
    EXPECT_EQ(spectrum_inputs[0].fft_len, c.fastest_len);
    EXPECT_EQ(spectrum_inputs[1].fft_len, c.other_len);
    EXPECT_DOUBLE_EQ(spectrum_panels[1].log_step, std::log10(c.other_len) / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    rates, lengths,
    testing::Values(length_case{"64K_half_rate", 7, 0.5, 65536, 32768},
                    length_case{"64K_same_rate", 7, 1.0, 65536, 65536},
                    length_case{"2K_half_rate", 2, 0.5, 2048, 2048},
                    length_case{"2K_64th_of_the_rate", 2, 1.0 / 64, 2048, 1024},
                    length_case{"64K_3rd_of_the_rate", 7, 1.0 / 3, 65536, 16384},
                    length_case{"never_below_64", 1, 1.0 / 4096, 1024, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// A source a little faster than the rack's rounded rate still gets no more than N.
TEST_F(spectrum_view_test, length_never_exceeds_n) {
    setup();
    use_points(7);
    attach(0, 3 * R);
    EXPECT_EQ(spectrum_inputs[0].fft_len, N);
}

TEST_F(spectrum_view_test, x_maximum_follows_the_fastest_attached_rate) {
    setup();
    attach(0, R / 4);
    EXPECT_DOUBLE_EQ(plot.x.max, R / 8);
    attach(1, R / 2);
    EXPECT_DOUBLE_EQ(plot.x.max, R / 4);
    plot.x.max = 1.0;  // marks whether the next call sets it
    attach(2, R / 8);
    EXPECT_EQ(plot.x.max, 1.0) << "the fastest rate did not change";
    detach(1);
    EXPECT_DOUBLE_EQ(plot.x.max, R / 8);
    detach(0);
    detach(2);
    EXPECT_EQ(plot.x.max, R / 2) << "no trace: half the rack's rate";
}

TEST_F(spectrum_view_test, attaching_restarts_block_and_sum) {
    setup();
    attach(0, R);
    fill_sine(0, 10, 1.0);
    capture_tick();
    fill_sine(0, 10, 1.0);
    ASSERT_EQ(spectrum_inputs[0].sum_count, 1);
    attach(0, R / 2);
    EXPECT_EQ(spectrum_inputs[0].count, 0);
    EXPECT_EQ(spectrum_inputs[0].sum_count, 0);
    EXPECT_EQ(spectrum_inputs[0].flags & SPECTRUM_COMPUTED, 0);
}

// ---- curves --------------------------------------------------------------------------------

struct decimation_case {
    const char* name;
    int points_item;
    double fraction;
    int n, stored;
};

class decimation : public spectrum_view_test, public testing::WithParamInterface<decimation_case> {};

// Distinct levels everywhere: every group of bins gives its maximum and its minimum.
TEST_P(decimation, stores_a_bounded_number_of_points_in_frequency_order) {
    const decimation_case& c = GetParam();
    setup();
    use_points(c.points_item);
    attach(1, R);  // the fastest trace
    attach(0, R * c.fraction);
    ASSERT_EQ(spectrum_inputs[0].fft_len, c.n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> level(1.0, 139.0);
    for (int b = 0; b < c.n / 2; ++b) spectrum_inputs[0].data[b] = level(rng);

    const int k = spectrum_plot_curve(0);
    EXPECT_EQ(k, c.stored);
    const int m = spectrum_state.curve_points;
    for (int i = 0; i < m - k; ++i) ASSERT_EQ(ds(0).x[i], 0.0) << i;
    for (int i = 0; i < m - k; ++i) ASSERT_EQ(ds(0).y[i], 0.0) << i;
    EXPECT_EQ(ds(0).x[m - k], 0.0) << "bin 0 first";
    EXPECT_EQ(ds(0).y[m - k], spectrum_inputs[0].data[0]);
    for (int i = m - k + 1; i < m; ++i) ASSERT_LE(ds(0).x[i - 1], ds(0).x[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(lengths, decimation,
                         testing::Values(decimation_case{"n65536", 7, 1.0, 65536, 1303},
                                         decimation_case{"n2048", 2, 1.0, 2048, 927},
                                         decimation_case{"n1024", 1, 1.0, 1024, 512},
                                         decimation_case{"n256", 1, 1.0 / 256, 256, 128},
                                         decimation_case{"n64", 1, 1.0 / 1024, 64, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 65536 points the last group that ends is the one up to bin 32587: the top 180 bins
// lie in an unfinished group and are not drawn.
TEST_F(spectrum_view_test, last_unfinished_group_is_not_drawn) {
    setup();
    use_points(7);
    attach(0, R);
    struct {
        int bin;
        bool drawn;
    } cases[] = {{32587, true}, {32588, false}, {N / 2 - 1, false}};
    for (auto c : cases) {
        for (int b = 0; b < N / 2; ++b) spectrum_inputs[0].data[b] = b == c.bin ? 130.0 : 20.0;
        spectrum_plot_curve(0);
        EXPECT_EQ(peak(0).second == 130.0, c.drawn) << c.bin;
    }
}

TEST_F(spectrum_view_test, hidden_curves_are_written_one_rate_to_the_left) {
    setup();
    attach(0, R);
    spectrum_inputs[0].flags |= SPECTRUM_HIDDEN_SUM;
    spectrum_inputs[0].sum_count = 2;
    for (int b = 0; b < 1024; ++b) spectrum_inputs[0].sum[b] = b == 100 ? 2.0 : 2e-7;
    const int k = spectrum_plot_curve(1);
    const int m = spectrum_state.curve_points;
    EXPECT_EQ(ds(1).x[0], -R);
    EXPECT_EQ(ds(1).x[m - k], -R) << "bin 0";
    // The mean of the sums in dB: 2/2 = amplitude 1 is db_ref; 1e-7 and less is 0 dB.
    EXPECT_DOUBLE_EQ(peak(1).first, 100 * R / 2048 - R);
    EXPECT_DOUBLE_EQ(peak(1).second, 140.0);
    EXPECT_EQ(ds(1).y[m - k], 0.0);
}

struct shift_case {
    const char* name;
    double first_x;  // where the curve starts
    bool reset;
    double expected_first_x;
};

class shifts : public spectrum_view_test, public testing::WithParamInterface<shift_case> {};

TEST_P(shifts, move_by_the_rate_or_park) {
    const shift_case& c = GetParam();
    setup();
    // A parked curve has every point parked.
    const double step = c.first_x == -2 * R ? 0.0 : 1.0;
    for (int i = 0; i < spectrum_state.curve_points; ++i) plot_set_sample(plot, 2, i, c.first_x + step * i, 7.0);
    spectrum_shift_curve(2, c.reset);
    const int m = spectrum_state.curve_points;
    const bool parks = c.expected_first_x == -2 * R;
    for (int i = 0; i < m; ++i) {
        ASSERT_DOUBLE_EQ(ds(2).x[i], parks ? -2 * R : c.expected_first_x + step * i) << i;
        ASSERT_EQ(ds(2).y[i], parks && c.first_x > -2 * R ? 0.0 : 7.0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(curves, shifts,
                         testing::Values(shift_case{"hide_shown", 0.0, false, -R},
                                         shift_case{"show_hidden", 10.0 - R, false, 10.0},
                                         shift_case{"park_shown", 5.0, true, -2 * R},
                                         shift_case{"park_hidden", 5.0 - R, true, -2 * R},
                                         shift_case{"parked_stays_on_hide", -2 * R, false, -2 * R},
                                         shift_case{"parked_stays_on_reset", -2 * R, true, -2 * R}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the tick ------------------------------------------------------------------------------

TEST_F(spectrum_view_test, plots_only_after_a_drawn_capture_and_full_blocks) {
    setup();
    attach(0, R);
    attach(1, R);
    fill_sine(0, 100, 5.0);
    fill_sine(1, 200, 5.0);
    tick();
    EXPECT_EQ(spectrum_inputs[0].flags & SPECTRUM_COMPUTED, 0) << "no capture drawn yet";

    spectrum_inputs[1].count = 5;  // trace 1 not full
    capture_tick();
    EXPECT_EQ(spectrum_inputs[0].flags & SPECTRUM_COMPUTED, SPECTRUM_COMPUTED);
    EXPECT_TRUE(parked(0)) << "waits for every attached trace";
    EXPECT_EQ(spectrum_state.new_capture, 1) << "the next ticks try again";

    spectrum_inputs[1].count = 0;
    fill_sine(1, 200, 5.0);
    tick();
    EXPECT_EQ(spectrum_state.new_capture, 0);
    EXPECT_DOUBLE_EQ(peak(0).first, 100 * R / 2048);
    EXPECT_NEAR(peak(0).second, 140.0, 1e-3);
    EXPECT_DOUBLE_EQ(peak(2).first, 200 * R / 2048);
    EXPECT_EQ(rms[0].substr(0, 10), "RMS: 3.535") << rms[0];
    EXPECT_EQ(spectrum_inputs[0].count, 0);
    EXPECT_EQ(spectrum_inputs[0].flags & SPECTRUM_COMPUTED, 0);
}

// Samples on either side of a break in the stream are not one signal: a block that is
// filling starts afresh, a full one is plotted as it is.
TEST_F(spectrum_view_test, stream_break_restarts_the_blocks_that_are_filling) {
    setup();
    attach(0, R);
    attach(1, R);
    fill_sine(0, 100, 5.0);
    feed_sine(1, 300, 200, 5.0);
    EXPECT_EQ(spectrum_hooks.stream_break, spectrum_stream_break);
    spectrum_hooks.stream_break();
    EXPECT_EQ(spectrum_inputs[0].count, spectrum_inputs[0].fft_len);
    EXPECT_EQ(spectrum_inputs[1].count, 0);
    fill_sine(1, 200, 5.0);
    capture_tick();
    EXPECT_DOUBLE_EQ(peak(0).first, 100 * R / 2048);
    EXPECT_DOUBLE_EQ(peak(2).first, 200 * R / 2048);
    EXPECT_NEAR(peak(2).second, 140.0, 1e-3) << "no samples from before the break in the block";
}

TEST_F(spectrum_view_test, without_sync_every_tick_may_plot) {
    setup(R, N, 0);
    attach(0, R);
    fill_sine(0, 30, 1.0);
    tick();
    EXPECT_DOUBLE_EQ(peak(0).first, 30 * R / 2048);
}

TEST_F(spectrum_view_test, rows_follow_attachment_then_requests_apply) {
    setup();
    attach(0, R);
    spectrum_hide_cb(0, false, 1);  // in the same tick as the attachment
    redraws = 0;
    tick();
    EXPECT_EQ(rows, (std::vector<std::pair<int, bool>>{{0, true}}));
    EXPECT_EQ(spectrum_inputs[0].flags & SPECTRUM_HIDDEN, 0) << "waits for the next tick";
    EXPECT_EQ(redraws, 1);
    tick();
    EXPECT_EQ(spectrum_inputs[0].flags & SPECTRUM_HIDDEN, SPECTRUM_HIDDEN);

    fill_sine(0, 40, 1.0);
    capture_tick();
    EXPECT_LT(x0(0), 0.0) << "drawn hidden";
    EXPECT_GE(x0(1), 0.0) << "the sum shown";
    spectrum_hide_cb(0, false, 0);
    spectrum_hide_cb(0, true, 1);
    tick();
    EXPECT_GE(x0(0), 0.0);
    EXPECT_LT(x0(1), 0.0);
    EXPECT_EQ(spectrum_inputs[0].flags, SPECTRUM_HIDDEN_SUM);

    detach(0);
    spectrum_hide_cb(0, true, 0);
    tick();
    EXPECT_EQ(rows.back(), std::make_pair(0, false));
    EXPECT_TRUE(parked(0));
    EXPECT_TRUE(parked(1));
    tick();
    EXPECT_EQ(spectrum_inputs[0].flags, 0) << "the request applied, the curve stays parked";
    EXPECT_TRUE(parked(1));
}

TEST_F(spectrum_view_test, at_most_one_redraw_per_tick) {
    setup();
    tick();
    EXPECT_EQ(redraws, 1) << "the x offset set at creation";
    tick();
    EXPECT_EQ(redraws, 1) << "nothing changed";
    attach(0, R);
    attach(1, R);
    x_offset_cb(2);
    spectrum_hide_cb(2, true, 1);
    clear_sum_cb(3);
    tick();
    EXPECT_EQ(redraws, 2);
}

// Clear: the sum curve drops to 0 dB at once; the next pass leaves it there and drops its
// block from the sum; the pass after that draws the mean of its own block alone.
TEST_F(spectrum_view_test, clear_sum_restarts_the_sum) {
    setup();
    attach(0, R);
    auto pass = [&](double amplitude) {
        fill_sine(0, 64, amplitude);
        capture_tick();
    };
    pass(5.0);
    pass(0.5);
    EXPECT_NEAR(peak(1).second, 140.0 + 20 * std::log10(0.55), 1e-3) << "mean of two blocks";

    clear_sum_cb(0);
    tick();
    for (double y : ds(1).y) ASSERT_EQ(y, 0.0);
    EXPECT_GE(x0(1), 0.0) << "x kept";

    pass(5.0);
    for (double y : ds(1).y) ASSERT_EQ(y, 0.0);
    EXPECT_EQ(spectrum_inputs[0].sum_count, 0);

    pass(0.05);
    EXPECT_NEAR(peak(1).second, 140.0 + 20 * std::log10(0.01), 1e-3) << "one block's mean";
    pass(0.05);
    EXPECT_NEAR(peak(1).second, 140.0 + 20 * std::log10(0.01), 1e-3);
    EXPECT_EQ(spectrum_inputs[0].sum_count, 2);
}

TEST_F(spectrum_view_test, new_length_waits_for_a_plotting_pass) {
    setup();
    attach(0, R);
    fft_points_cb(4);
    tick();
    EXPECT_EQ(spectrum_inputs[0].fft_len, 2048) << "no pass yet";
    attach(1, R);
    EXPECT_EQ(spectrum_inputs[1].fft_len, 8192) << "a trace attached meanwhile gets it at once";

    fill_sine(0, 100, 1.0);
    fill_sine(1, 100, 1.0);
    capture_tick();
    EXPECT_EQ(spectrum_inputs[0].fft_len, 8192);
    EXPECT_EQ(spectrum_state.applied_points, 8192);
    for (int d = 0; d < 4; ++d) EXPECT_TRUE(parked(d)) << d;
}

TEST_F(spectrum_view_test, without_traces_nothing_is_plotted_and_the_length_waits) {
    setup();
    fft_points_cb(3);
    tick();
    EXPECT_EQ(spectrum_state.applied_points, 2048);
    EXPECT_EQ(rms[0], "");
}

// ---- the plot's texts ----------------------------------------------------------------------

TEST_F(spectrum_view_test, tick_labels_read_db_below_the_reference) {
    setup();
    struct {
        double value;
        const char* label;
    } cases[] = {{140, "0"}, {0, "-140"}, {120, "-20"}, {70, "-70"}};
    for (auto c : cases) {
        char label[64] = "x";
        spectrum_ytick_cb(label, sizeof label, c.value);
        EXPECT_STREQ(label, c.label) << c.value;
    }
    char small[4];
    spectrum_ytick_cb(small, sizeof small, 0.0);
    EXPECT_STREQ(small, "-14") << "cut to the buffer";
}

TEST_F(spectrum_view_test, tips_name_trace_frequency_and_level) {
    setup();
    struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"3 (1000, 120)", "Ch.2 sum, 1000.00 Hz, -20.0 dB"},
        {"2 (50, 140)", "Ch.2, 50.00 Hz, 0.0 dB"},
        {"0 (12.5, 70)", "Ch.1, 12.50 Hz, -70.0 dB"},
        {"7 (3e+04, 0)", "Ch.4 sum, 30000.00 Hz, -140.0 dB"},
        {"2 50, 140", "2 50, 140"},
        {"2 (50 140)", "2 (50 140)"},
        {"2 (50, )", "2 (50, )"},
        {"Channel (1, 2)", "Channel (1, 2)"},
        {"8 (1, 2)", "8 (1, 2)"},
        {"-1 (1, 2)", "-1 (1, 2)"},
        {"", ""},
    };
    for (auto c : cases) {
        char tip[128];
        std::strcpy(tip, c.before);
        spectrum_tips_cb(tip, sizeof tip);
        EXPECT_STREQ(tip, c.after) << c.before;
    }
}

// The plot hands the tip hook a point's values whole: formatted with six digits first,
// 21972.65625 Hz read as 21972.70 Hz.
TEST_F(spectrum_view_test, tip_over_a_point_shows_its_frequency_to_the_hundredth) {
    setup();
    plot_set_sample(plot, 2, spectrum_state.curve_points - 1, 21972.65625, 120.0);
    const plot_area a = plot_layout(plot, 640, 300);
    double px, py;
    ASSERT_TRUE(plot_to_pixel(plot_map_x(plot.x, a), 21972.65625, false, &px));
    ASSERT_TRUE(plot_to_pixel(plot_map_y(plot.y, a), 120.0, false, &py));
    char tip[128];
    ASSERT_TRUE(plot_tip_text(plot, a, px, py, tip, sizeof tip));
    EXPECT_STREQ(tip, "Ch.2, 21972.66 Hz, -20.0 dB");
}

// ---- saving --------------------------------------------------------------------------------

TEST_F(spectrum_view_test, saving_writes_the_groups_and_lets_go) {
    setup();
    fft_points_cb(5);
    x_offset_cb(4);
    spectrum_hide_cb(1, false, 1);
    spectrum_hide_cb(3, true, 1);
    tick();
    spectrum_save_config(config);
    EXPECT_EQ(config_get_int(config, "fft", "points", -1), 5);
    EXPECT_EQ(config_get_int(config, "fft", "x_offset", -1), 4);
    EXPECT_EQ(config_get_int(config, "fft_channel_2", "hidden", -1), 1);
    EXPECT_EQ(config_get_int(config, "fft_channel_2", "hidden_sum", -1), 0);
    EXPECT_EQ(config_get_int(config, "fft_channel_4", "hidden_sum", -1), 1);
    EXPECT_EQ(config_get_int(config, "fft_channel_1", "hidden", -1), 0);
    // Nothing reaches the view after it let go of its buffers.
    EXPECT_EQ(spectrum_hooks.add_sample, nullptr);
    EXPECT_EQ(spectrum_hooks.set_trace, nullptr);
    EXPECT_EQ(spectrum_hooks.tick, nullptr);
    EXPECT_EQ(spectrum_inputs[0].data, nullptr);
    EXPECT_EQ(spectrum_state.curve_x, nullptr);
}

// ---- drawn ---------------------------------------------------------------------------------

class drawn : public spectrum_view_test {
protected:
    static constexpr int w = 700, h = 400;
    void draw() {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(s);
        plot_draw(cr, plot, w, h);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        pixels.assign(std::size_t(w) * h, 0);
        for (int y = 0; y < h; ++y)
            std::memcpy(&pixels[std::size_t(y) * w],
                        cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s), 4 * w);
        cairo_surface_destroy(s);
        for (uint32_t& p : pixels) p &= 0xFFFFFF;
    }
    uint32_t at(int x, int y) const { return pixels[std::size_t(y) * w + x]; }
    // Topmost row in column x whose pixel is rgb; h when none.
    int top_row(int x, uint32_t rgb) const {
        for (int y = 0; y < h; ++y)
            if (at(x, y) == rgb) return y;
        return h;
    }
    // The column whose topmost pixel of colour rgb is highest in the data area.
    int peak_column(uint32_t rgb, const plot_area& a) const {
        int best = -1, best_row = h;
        for (int x = a.left; x < a.left + a.width; ++x) {
            int r = top_row(x, rgb);
            if (r < best_row) {
                best_row = r;
                best = x;
            }
        }
        return best;
    }
    std::vector<uint32_t> pixels;
};

// A 1000 Hz sine on trace 0: its line peaks at the column of 1000 Hz on the log axis,
// near the top; the filled sum rises there too.
TEST_F(drawn, spectrum_peak_stands_at_its_frequency) {
    setup();
    attach(0, 64000.0);
    const int n = spectrum_inputs[0].fft_len;
    fill_sine(0, n * 1000 / 64000, 5.0);
    capture_tick();
    const plot_area a = plot_layout(plot, w, h);
    double expected;
    ASSERT_TRUE(plot_to_pixel(plot_map_x(plot.x, a), 1000.0, false, &expected));

    spectrum_hide_cb(0, true, 1);  // the line alone
    tick();
    draw();
    const uint32_t red = trace_colors[0];
    EXPECT_NEAR(peak_column(red, a), expected, 1.5);
    EXPECT_LE(top_row(int(expected), red), a.top + 2) << "db_ref is the top";

    spectrum_hide_cb(0, true, 0);
    spectrum_hide_cb(0, false, 1);  // the sum alone
    tick();
    draw();
    EXPECT_EQ(top_row(int(expected), red), h) << "the hidden line is not drawn";
    const uint32_t fill = at(int(expected), a.top + a.height / 4);
    EXPECT_NE(fill, 0u) << "the sum is filled below its peak";
    EXPECT_NE(at(a.left + a.width / 8, a.top + a.height / 4), fill) << "and low away from it";
}

// At 65536 points hundreds of bins share a pixel column; the filled sum still rises to
// the sine's peak there.
TEST_F(drawn, sum_of_the_longest_blocks_fills_up_to_its_peak) {
    setup();
    use_points(7);
    attach(0, 64000.0);
    ASSERT_EQ(spectrum_inputs[0].fft_len, N);
    fill_sine(0, N * 1000 / 64000, 5.0);
    capture_tick();
    spectrum_hide_cb(0, false, 1);
    tick();
    draw();
    const plot_area a = plot_layout(plot, w, h);
    double expected;
    ASSERT_TRUE(plot_to_pixel(plot_map_x(plot.x, a), 1000.0, false, &expected));
    int highest = h;
    for (int x = int(expected) - 1; x <= int(expected) + 1; ++x)
        for (int y = a.top; y < a.top + a.height; ++y)
            if (at(x, y) != 0 && (at(x, y) & 0xFF0000) > (at(x, y) & 0xFF00) << 8) {
                highest = std::min(highest, y);
                break;
            }
    EXPECT_LE(highest, a.top + 2) << "the fill reaches db_ref at the top";
}

}  // namespace
