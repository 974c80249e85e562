// The spectrum's levels, sums, RMS and drawn curves held against a plain per-bin
// computation kept here: windowing, the transform, a library log10 for every bin and
// the decimation testing every bin, as the view first did them. The two must agree to
// 1e-9 dB on every block of the table, fed one after another into one running sum,
// and the drawn points must stand at the same frequencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fft_fixture.h"
#include "fft/fft.h"
#include "amplitude_spectrum/amplitude_spectrum.h"

using namespace app;
using namespace spectrum_test;

namespace {

constexpr double R = 100000.0;
constexpr int N = 65536;
constexpr double ref = 140.0;
constexpr double span = 10.0;  // full scale is +-5
constexpr double tolerance_db = 1e-9;

// ---- the plain computation --------------------------------------------------------------

struct plain_trace {
    std::vector<double> levels, sum;
    int sum_count = 0;
    double rms = 0.0;
};

void plain_compute(const std::vector<double>& block, plain_trace& p) {
    const int n = static_cast<int>(block.size());
    std::vector<double> d = block;
    std::vector<int> ip(fft_ip_len(N));
    std::vector<double> w(N / 2);
    const int stride = N / n;
    double squares = 0.0;
    for (int j = 0; j < n; ++j) {
        d[j] *= fft_window[j * stride];
        squares += d[j] * d[j];
    }
    p.rms = std::sqrt(squares / n) / window_rms;
    rdft(n, 1, d.data(), ip.data(), w.data());
    const double half = n / 2;
    p.levels.resize(n / 2);
    p.sum.resize(n / 2);
    for (int b = 0; b < n / 2; ++b) {
        const double m = std::sqrt(d[2 * b] * d[2 * b] + d[2 * b + 1] * d[2 * b + 1]);
        const double a = 2.0 * m / half / span / 0.35875;
        p.sum[b] = p.sum_count == 0 ? a : p.sum[b] + a;
        p.levels[b] = a > 1e-7 ? 20.0 * std::log10(a) + ref : 0.0;
    }
    ++p.sum_count;
}

long plain_first_bin_at(double g) {
    double x = std::pow(10.0, g);
    long b = x < 2.0 ? 2 : x > 1e15 ? static_cast<long>(1e15) : static_cast<long>(std::ceil(x));
    while (b > 2 && std::log10(static_cast<double>(b - 1)) >= g) --b;
    while (std::log10(static_cast<double>(b)) < g) ++b;
    return b;
}

// The M samples of a shown curve: unused ones at (0, 0), then the stored points.
struct curve {
    std::vector<double> x, y;
};

curve plain_curve(const plain_trace& p, bool sum_curve, int m, double df, double step) {
    const int bins = static_cast<int>(p.levels.size());
    const double low = 2.0 * ref;
    const double per_block = p.sum_count > 0 ? 1.0 / p.sum_count : 0.0;
    std::vector<double> cx, cy;
    double g = 0.0;
    long group_end = 0;
    double hi = -1.0, lo = low, hi_f = 0.0, lo_f = 0.0;
    for (int b = 0; b < bins; ++b) {
        double v;
        if (sum_curve) {
            const double s = p.sum[b] * per_block;
            v = s > 1e-7 ? 20.0 * std::log10(s) + ref : 0.0;
        } else {
            v = p.levels[b];
        }
        const double f = b * df;
        if (v > hi) {
            hi = v;
            hi_f = f;
        }
        if (v < lo) {
            lo = v;
            lo_f = f;
        }
        if (b > 1 && b < group_end) continue;
        const int need = hi_f == lo_f ? 1 : 2;
        if (static_cast<int>(cx.size()) + need > m) break;
        if (need == 1 || lo_f < hi_f) {
            if (need == 2) {
                cx.push_back(lo_f);
                cy.push_back(lo);
            }
            cx.push_back(hi_f);
            cy.push_back(hi);
        } else {
            cx.push_back(hi_f);
            cy.push_back(hi);
            cx.push_back(lo_f);
            cy.push_back(lo);
        }
        if (static_cast<int>(cx.size()) == m) break;
        g += step;
        group_end = plain_first_bin_at(g);
        hi = -1.0;
        lo = low;
    }
    curve c{std::vector<double>(m - cx.size(), 0.0), std::vector<double>(m - cx.size(), 0.0)};
    c.x.insert(c.x.end(), cx.begin(), cx.end());
    c.y.insert(c.y.end(), cy.begin(), cy.end());
    return c;
}

// ---- the table of blocks ----------------------------------------------------------------

struct block_case {
    const char* name;
    double (*sample)(int j, int n, std::mt19937_64& rng);
};

constexpr double pi = std::numbers::pi;

const block_case blocks[] = {
    {"zeros", [](int, int, std::mt19937_64&) { return 0.0; }},
    {"sine_on_a_bin_at_full_scale", [](int j, int n, std::mt19937_64&) { return 5.0 * std::sin(2 * pi * (n / 16) * j / n); }},
    {"dc", [](int, int, std::mt19937_64&) { return 1.25; }},
    {"square_at_full_scale", [](int j, int n, std::mt19937_64&) { return (j / (n / 64)) % 2 ? 5.0 : -5.0; }},
    {"noise", [](int, int, std::mt19937_64& rng) { return std::uniform_real_distribution<double>(-5.0, 5.0)(rng); }},
    // Levels over some 150 dB: noise whose amplitude falls by 10^7.5 across the block.
    {"noise_over_150_db", [](int j, int n, std::mt19937_64& rng) {
         return 5.0 * std::pow(10.0, -7.5 * j / n) * std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
     }},
    // Bins at the 1e-7 floor and around it.
    {"tiny_sine_at_the_floor", [](int j, int n, std::mt19937_64& rng) {
         return 5e-7 * std::sin(2 * pi * 37.0 * j / n) + 1e-9 * std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
     }},
    {"denormals", [](int j, int, std::mt19937_64&) { return j % 3 ? 4e-320 : -1e-310; }},
    {"very_small_noise", [](int, int, std::mt19937_64& rng) {
         return 1e-290 * std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
     }},
    {"all_equal_at_full_scale", [](int, int, std::mt19937_64&) { return 5.0; }},
    // Every bin at the same level but for the transform's rounding: ties everywhere.
    {"impulse", [](int j, int n, std::mt19937_64&) { return j == n / 2 ? 5.0 : 0.0; }},
    {"sine_between_bins_with_dc", [](int j, int n, std::mt19937_64&) {
         return -2.0 + 3.0 * std::cos(2 * pi * 200.5 * j / n);
     }},
};

// The lengths: the longest, the default, one whose bins are all their own groups.
class plain_and_fast : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_EQ(spectrum_setup(&plot, {.max_rate = R, .max_len = N, .db_ref = ref, .sync = 0, .config = nullptr}), 0);
        put_trace(0, R, span);
        spectrum_set_trace(0, spectrum_inputs[0].setup);
        spectrum_inputs[0].fft_len = GetParam();
        spectrum_panels[0].log_step = std::log10(GetParam()) / 1000.0;
    }
    void TearDown() override {
        spectrum_save_config(nullptr);
    }
    const plot_dataset& ds(int d) const { return plot.datasets[static_cast<std::size_t>(d)]; }
    plot_model plot;
};

// The difference in dB of two amplitudes; 0 for two at or below the floor.
double db_apart(double a, double b) {
    if (a == b) return 0.0;
    return std::fabs(20.0 * std::log10(a / b));
}

void expect_same_curve(const plot_dataset& got, const curve& want, const char* which) {
    ASSERT_EQ(got.x.size(), want.x.size());
    int apart = 0;
    for (std::size_t i = 0; i < want.x.size() && apart < 5; ++i) {
        if (got.x[i] == want.x[i] && std::fabs(got.y[i] - want.y[i]) <= tolerance_db) continue;
        ++apart;
        ADD_FAILURE() << which << " point " << i << ": (" << got.x[i] << ", " << got.y[i] << ") instead of ("
                      << want.x[i] << ", " << want.y[i] << ")";
    }
}

// Each block first alone (its sum restarted), then all of them in one running sum.
TEST_P(plain_and_fast, agree_on_every_block_and_the_running_sum) {
    const int n = GetParam();
    const int m = spectrum_state.curve_points;
    const double df = spectrum_inputs[0].setup.rate / n;  // as the view finds the rate
    std::mt19937_64 rng(11);
    plain_trace plain;
    const std::size_t count = std::size(blocks);
    for (std::size_t pass = 0; pass < 2 * count; ++pass) {
        const bool alone = pass < count;
        const block_case& c = blocks[pass % count];
        SCOPED_TRACE(std::string(c.name) + (alone ? " alone" : " in the running sum"));
        if (alone || pass == count) spectrum_inputs[0].sum_count = plain.sum_count = 0;
        std::vector<double> block(n);
        for (int j = 0; j < n; ++j) block[j] = c.sample(j, n, rng);
        spectrum_input& in = spectrum_inputs[0];
        std::copy(block.begin(), block.end(), in.data);
        in.count = n;
        plain_compute(block, plain);
        spectrum_compute(0);
        spectrum_plot_curve(0);
        spectrum_plot_curve(1);

        ASSERT_EQ(in.sum_count, plain.sum_count);
        EXPECT_LE(db_apart(in.rms, plain.rms), tolerance_db) << in.rms << " " << plain.rms;
        int apart = 0;
        for (int b = 0; b < n / 2 && apart < 5; ++b) {
            if (std::fabs(in.data[b] - plain.levels[b]) > tolerance_db) {
                ++apart;
                ADD_FAILURE() << "level of bin " << b << ": " << in.data[b] << " instead of " << plain.levels[b];
            }
            if (db_apart(in.sum[b], plain.sum[b]) > tolerance_db) {
                ++apart;
                ADD_FAILURE() << "sum of bin " << b << ": " << in.sum[b] << " instead of " << plain.sum[b];
            }
        }
        const double step = std::log10(n) / 1000.0;
        expect_same_curve(ds(0), plain_curve(plain, false, m, df, step), "spectrum");
        expect_same_curve(ds(1), plain_curve(plain, true, m, df, step), "sum");
        in.count = 0;
    }
}

// Means a unit in the last place apart round to one level: the first bin of the
// group's highest (lowest) level must be drawn, though a later mean is larger (smaller).
TEST_P(plain_and_fast, means_that_round_to_one_level_draw_the_first_bin) {
    const int n = GetParam();
    const int bins = n / 2;
    const double df = spectrum_inputs[0].setup.rate / n;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> mean(1e-4, 1e-2);
    plain_trace plain;
    plain.levels.assign(bins, 0.0);
    plain.sum.resize(bins);
    for (double& s : plain.sum) s = mean(rng);
    // In a group near the top: a high mean and just after it the next larger one; a
    // low mean and just after it the next smaller one.
    const int b = bins - bins / 8;
    const double high = 0.5, low = 1e-6;
    auto level = [](double s) { return 20.0 * std::log10(s) + ref; };
    ASSERT_EQ(level(high), level(std::nextafter(high, 1.0)));
    ASSERT_EQ(level(low), level(std::nextafter(low, 0.0)));
    plain.sum[b] = high;
    plain.sum[b + 1] = std::nextafter(high, 1.0);
    plain.sum[b + 2] = low;
    plain.sum[b + 3] = std::nextafter(low, 0.0);
    plain.sum_count = 1;
    spectrum_input& in = spectrum_inputs[0];
    std::copy(plain.sum.begin(), plain.sum.end(), in.sum);
    in.sum_count = 1;
    spectrum_plot_curve(1);
    const curve want = plain_curve(plain, true, spectrum_state.curve_points, df, std::log10(n) / 1000.0);
    expect_same_curve(ds(1), want, "sum");
    EXPECT_NE(std::find(want.x.begin(), want.x.end(), b * df), want.x.end()) << "the tie is drawn";
}

INSTANTIATE_TEST_SUITE_P(lengths, plain_and_fast, testing::Values(65536, 2048, 256),
                         [](const auto& info) { return std::string("n").append(std::to_string(info.param)); });

}  // namespace
