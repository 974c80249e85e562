// The spectrum's numbers: window, block filling, levels in dB, RMS and the running sum.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "fft_fixture.h"
#include "amplitude_spectrum/amplitude_spectrum.h"

using namespace app;
using namespace spectrum_test;

namespace {

constexpr double ref = 140.0;

class spectrum_compute_test : public testing::Test {
protected:
    void init(int max_len) {
        ASSERT_EQ(fft_init(max_len, fft_ip_len(max_len)), 0);
        db_ref = ref;
    }
    // Trace 0 with an FFT of n points and an empty sum.
    void use(int n, double span = 10.0) {
        put_trace(0, 1000.0, span);
        spectrum_inputs[0].fft_len = n;
        spectrum_inputs[0].count = 0;
        spectrum_inputs[0].sum_count = 0;
    }
    void TearDown() override { fft_free(); }
};

// ---- the window -------------------------------------------------------------------------

// The n-point periodic 4-term window, written out on its own.
double window_at(int j, int n) {
    const double a = 2.0 * std::numbers::pi * j / n;
    return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
}

class window_lengths : public spectrum_compute_test, public testing::WithParamInterface<int> {};

TEST_P(window_lengths, periodic_form_with_its_rms) {
    const int n = GetParam();
    init(n);
    EXPECT_NEAR(fft_window[0], 0.00006, 1e-12);
    EXPECT_NEAR(fft_window[n / 2], 1.0, 1e-12);
    EXPECT_NEAR(fft_window[n / 4], fft_window[3 * n / 4], 1e-12) << "symmetric about N/2";
    EXPECT_NEAR(window_rms, 0.50790, 0.000005);
}

INSTANTIATE_TEST_SUITE_P(lengths, window_lengths, testing::Values(64, 1024, 65536),
                         [](const auto& info) { return std::string("N").append(std::to_string(info.param)); });

// A shorter length strides through the table: every (N/n)-th entry is the n-point window.
TEST_F(spectrum_compute_test, shorter_length_strides_through_the_table) {
    init(65536);
    for (int n : {64, 2048, 65536}) {
        const int stride = 65536 / n;
        for (int j = 0; j < n; ++j) ASSERT_NEAR(fft_window[j * stride], window_at(j, n), 1e-12) << n << " " << j;
    }
}

TEST_F(spectrum_compute_test, work_area_length_follows_the_exponent) {
    struct {
        int max_len, ip_len;
    } cases[] = {{64, 6}, {128, 10}, {1024, 18}, {2048, 34}, {65536, 130}};
    for (auto c : cases) EXPECT_EQ(fft_ip_len(c.max_len), c.ip_len) << c.max_len;
}

// One allocation: each trace's data (N + 1) then its sum (N/2), trace after trace, then
// the window; released through trace 0's data.
TEST_F(spectrum_compute_test, one_block_holds_every_trace) {
    init(65536);
    for (int t = 0; t < SPECTRUM_TRACES; ++t) {
        EXPECT_EQ(spectrum_inputs[t].data, spectrum_inputs[0].data + t * 98305) << t;
        EXPECT_EQ(spectrum_inputs[t].sum, spectrum_inputs[t].data + 65537) << t;
    }
    EXPECT_EQ(fft_window, spectrum_inputs[0].data + 4 * 98305);
}

TEST_F(spectrum_compute_test, refuses_lengths_that_are_not_powers_of_two) {
    for (int n : {0, -64, 1000, 65535}) {
        EXPECT_EQ(fft_init(n, 130), 1) << n;
        EXPECT_EQ(spectrum_inputs[0].data, nullptr);
        EXPECT_EQ(fft_window, nullptr);
    }
}

// ---- a block -----------------------------------------------------------------------------

struct sine_case {
    const char* name;
    int max_len, n, bin;
    double amplitude, span;
};

class sines : public spectrum_compute_test, public testing::WithParamInterface<sine_case> {};

// Amplitude half the span, whole periods: db_ref at its bin, RMS = amplitude / sqrt 2.
TEST_P(sines, half_span_sine_reads_db_ref_at_its_bin) {
    const sine_case& c = GetParam();
    init(c.max_len);
    use(c.n, c.span);
    feed_sine(0, c.n, c.bin, c.amplitude);
    ASSERT_EQ(spectrum_inputs[0].count, c.n);
    spectrum_compute(0);
    const double* db = spectrum_inputs[0].data;
    EXPECT_NEAR(db[c.bin], ref + 20.0 * std::log10(2.0 * c.amplitude / c.span), 1e-4);
    EXPECT_NEAR(spectrum_inputs[0].rms, c.amplitude / std::sqrt(2.0), 1e-6 * c.amplitude);
    // The window's own spread: four bins either side; beyond that only quantisation.
    for (int b = 0; b < c.n / 2; ++b)
        if (std::abs(b - c.bin) > 4) {
            ASSERT_LT(db[b], ref - 100.0) << "bin " << b;
        }
    EXPECT_EQ(spectrum_inputs[0].sum_count, 1);
    EXPECT_NEAR(spectrum_inputs[0].sum[c.bin], 2.0 * c.amplitude / c.span, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    blocks, sines,
    testing::Values(sine_case{"full_length_65536", 65536, 65536, 1000, 5.0, 10.0},
                    sine_case{"stride_2048_of_65536", 65536, 2048, 100, 5.0, 10.0},
                    sine_case{"shortest_64", 1024, 64, 9, 0.5, 1.0},
                    sine_case{"near_half_rate", 2048, 2048, 1000, 2.5, 5.0},
                    sine_case{"tenth_of_half_span", 4096, 4096, 300, 0.5, 10.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(spectrum_compute_test, zeros_give_0_db_everywhere) {
    init(2048);
    use(2048);
    spectrum_inputs[0].setup.base = 0.0;
    feed(0, 2048, [](int) { return 0.0; });
    spectrum_compute(0);
    for (int b = 0; b < 1024; ++b) {
        ASSERT_EQ(spectrum_inputs[0].data[b], 0.0) << b;
        ASSERT_EQ(spectrum_inputs[0].sum[b], 0.0) << b;
    }
    EXPECT_EQ(spectrum_inputs[0].rms, 0.0);
}

// A constant: only the window's own bins 0 to 3 carry it.
TEST_F(spectrum_compute_test, constant_lies_in_bins_0_to_3) {
    init(4096);
    use(4096);
    feed(0, 4096, [](int) { return 3.0; });
    spectrum_compute(0);
    const double* db = spectrum_inputs[0].data;
    for (int b = 0; b <= 3; ++b) EXPECT_GT(db[b], 0.0) << b;
    for (int b = 4; b < 2048; ++b) ASSERT_EQ(db[b], 0.0) << b;
    EXPECT_NEAR(spectrum_inputs[0].rms, 3.0, 1e-6) << "RMS of a constant is itself";
}

TEST_F(spectrum_compute_test, full_block_drops_further_samples) {
    init(1024);
    use(64);
    feed(0, 64, [](int j) { return 0.01 * j; });
    const double last = spectrum_inputs[0].data[63];
    spectrum_inputs[0].data[64] = -7.0;
    spectrum_add_sample(0, code_of(0, 1.0), 0.0);
    EXPECT_EQ(spectrum_inputs[0].count, 64);
    EXPECT_EQ(spectrum_inputs[0].data[63], last);
    EXPECT_EQ(spectrum_inputs[0].data[64], -7.0);
}

TEST_F(spectrum_compute_test, samples_of_other_traces_stay_out) {
    init(1024);
    use(64);
    put_trace(1, 1000.0, 10.0);
    spectrum_inputs[1].fft_len = 64;
    for (int t : {-1, 4, 1000}) spectrum_add_sample(t, 5, 0.0);
    spectrum_add_sample(1, code_of(1, 2.0), 0.0);
    EXPECT_EQ(spectrum_inputs[0].count, 0);
    EXPECT_EQ(spectrum_inputs[1].count, 1);
    EXPECT_NEAR(spectrum_inputs[1].data[0], 2.0, 1e-6) << "code * gain + base";
}

// The first block after a restart overwrites the sum; later ones add to it.
TEST_F(spectrum_compute_test, sum_restarts_then_accumulates) {
    init(1024);
    const int bin = 50;
    const double span = 10.0;
    auto block = [&](double amplitude) {
        spectrum_inputs[0].count = 0;
        feed_sine(0, 1024, bin, amplitude);
        spectrum_compute(0);
        return spectrum_inputs[0].sum[bin];
    };
    use(1024, span);
    spectrum_inputs[0].sum[bin] = 123.0;  // left from before the restart
    EXPECT_NEAR(block(1.0), 0.2, 1e-5);
    EXPECT_NEAR(block(2.0), 0.6, 1e-5);
    EXPECT_EQ(spectrum_inputs[0].sum_count, 2);
    spectrum_inputs[0].sum_count = 0;
    EXPECT_NEAR(block(0.5), 0.1, 1e-5);
    EXPECT_EQ(spectrum_inputs[0].sum_count, 1);
}

}  // namespace
