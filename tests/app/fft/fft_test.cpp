// The real FFT: known spectra, agreement with FFTW's real-to-complex transform,
// the shared tables across lengths, and arguments it must refuse.
#include <gtest/gtest.h>
#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fft/fft.h"

using app::rdft;

namespace {

// Longest length tested; the shared tables of AgainstFftw are built for it.
constexpr int MAX_LEN = 65536;
// Guard entries placed after ip and w, and on both sides of the data block.
constexpr int GUARD = 8;
constexpr int IP_GUARD_VALUE = 0x5A5A5A5A;
constexpr double W_GUARD_VALUE = -1234.5;
constexpr double A_GUARD_VALUE = 4321.5;

// The work-area length the caller provides for lengths up to max_len = 2^c.
int ip_len(int max_len) {
    // max_len must be a power of two; c is its exponent. For 65536, c = 16, (16 - 1) / 2 = 7, so 2
    // + 128 = 130 entries; for 64, c = 6 gives 2 + 4 = 6.
    const int c = std::countr_zero(static_cast<unsigned>(max_len));
    return 2 + (1 << ((c - 1) / 2));
}

// Work area and twiddle table sized exactly as the spectrum sizes them for lengths up
// to max_len, zeroed, each followed by guard entries that no call may touch.
struct fft_tables {
    explicit fft_tables(int max_len)
        : ip_size(ip_len(max_len)), w_size(max_len / 2), ip(ip_size + GUARD, IP_GUARD_VALUE),
          w(w_size + GUARD, W_GUARD_VALUE) {
        // Only the documented parts are zeroed; the Refused tests rely on ip and w still being all
        // zero to show that no table was built.
        std::fill_n(ip.begin(), ip_size, 0);
        std::fill_n(w.begin(), w_size, 0.0);
    }

    // Transforms a copy of x placed offset doubles into a guarded buffer, and checks
    // that nothing outside the documented sizes moved.
    std::vector<double> transform(const std::vector<double>& x, int offset = 0) {
        // The data sits after a full guard, shifted by offset doubles to test misaligned blocks.
        const size_t start = GUARD + offset;
        std::vector<double> buffer(start + x.size() + GUARD, A_GUARD_VALUE);
        std::copy(x.begin(), x.end(), buffer.begin() + start);
        rdft(static_cast<int>(x.size()), 1, buffer.data() + start, ip.data(), w.data());
        // Both sides of the data and the ends of both tables are checked after every call, for
        // each guard entry.
        for (int g = 0; g < GUARD; ++g) {
            EXPECT_EQ(buffer[start - 1 - g], A_GUARD_VALUE) << "write before a[0]";
            EXPECT_EQ(buffer[start + x.size() + g], A_GUARD_VALUE) << "write past a[n - 1]";
            EXPECT_EQ(ip[ip_size + g], IP_GUARD_VALUE) << "write past the work area";
            EXPECT_EQ(w[w_size + g], W_GUARD_VALUE) << "write past the twiddle table";
        }
        // Returns only the n transformed values, without guards.
        return std::vector<double>(buffer.begin() + start, buffer.begin() + start + x.size());
    }

    int ip_size;
    int w_size;
    std::vector<int> ip;
    std::vector<double> w;
};

std::vector<double> random_input(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(rng);
    return x;
}

// FFTW's r2c result in this transform's packing. FFTW uses exp(-i...), so its
// imaginary parts are -I[k].
std::vector<double> fftw_reference(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    double* in = fftw_alloc_real(n);
    // A real transform of length n yields n / 2 + 1 complex bins, 0 through n / 2.
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    // FFTW_ESTIMATE plans without touching the arrays, so the input can be copied in after
    // planning.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    std::copy(x.begin(), x.end(), in);
    fftw_execute(plan);
    std::vector<double> ref(n);
    // The DC and Nyquist bins are both real, so their real parts share the first two slots; e.g.
    // for n = 8, ref is {R0, R4, R1, -I1, R2, -I2, R3, -I3}.
    ref[0] = out[0][0];
    ref[1] = out[n / 2][0];
    for (int k = 1; k < n / 2; ++k) {
        ref[2 * k] = out[k][0];
        ref[2 * k + 1] = -out[k][1];
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    return ref;
}

// Largest difference relative to the largest reference magnitude.
double relative_error(const std::vector<double>& got, const std::vector<double>& ref) {
    double diff = 0.0, scale = 0.0;
    for (size_t i = 0; i < ref.size(); ++i) {
        diff = std::max(diff, std::fabs(got[i] - ref[i]));
        scale = std::max(scale, std::fabs(ref[i]));
    }
    return diff / scale;
}

// ---- inputs with one known non-zero output ------------------------------------------

struct single_bin_case {
    std::string name;
    int n;
    std::function<double(int j, int n)> input;
    int index;  // the one output entry that is not zero
    double value;
};

// The angle is reduced to one turn in integers first: a large argument to cos would
// carry an error of its own far above the transform's.
double turn(int k0, int j, int n) { return 2.0 * std::numbers::pi * static_cast<double>((long long)k0 * j % n) / n; }
double cosine(int k0, int j, int n) { return std::cos(turn(k0, j, n)); }
double sine(int k0, int j, int n) { return std::sin(turn(k0, j, n)); }

void PrintTo(const single_bin_case& c, std::ostream* os) { *os << c.name; }

class SingleBin : public ::testing::TestWithParam<single_bin_case> {};

TEST_P(SingleBin, OnlyItsEntryIsNonZero) {
    const single_bin_case& c = GetParam();
    std::vector<double> x(c.n);
    for (int j = 0; j < c.n; ++j) x[j] = c.input(j, c.n);
    fft_tables tables(c.n);
    const std::vector<double> a = tables.transform(x);
    int worst = 0;
    double worst_error = 0.0;
    for (int i = 0; i < c.n; ++i) {
        // Every entry but the expected one must be zero; the largest miss is kept for the message.
        const double error = std::fabs(a[i] - (i == c.index ? c.value : 0.0));
        if (error > worst_error) {
            worst = i;
            worst_error = error;
        }
    }
    // The tolerance grows with n: for 65536 it is about 6.6e-8.
    EXPECT_LT(worst_error, 1e-12 * c.n) << "output entry " << worst << " is " << a[worst];
}

// Expected values follow the packing above: a constant c gives c·n at entry 0 (2.5·4 = 10);
// alternating ±a gives n·a at entry 1; cos of frequency k gives n/2 at entry 2k, sin gives n/2 at
// 2k + 1. E.g. cosine_k12345_n65536 lands at 24690 with 32768.
const single_bin_case single_bin_cases[] = {
    {"constant_n4", 4, [](int, int) { return 2.5; }, 0, 10.0},
    {"constant_n64", 64, [](int, int) { return -0.75; }, 0, -48.0},
    {"constant_n65536", 65536, [](int, int) { return 3.0; }, 0, 196608.0},
    {"alternating_n4", 4, [](int j, int) { return j % 2 ? -1.0 : 1.0; }, 1, 4.0},
    {"alternating_n2048", 2048, [](int j, int) { return j % 2 ? -2.0 : 2.0; }, 1, 4096.0},
    {"cosine_k1_n4", 4, [](int j, int n) { return cosine(1, j, n); }, 2, 2.0},
    {"sine_k1_n4", 4, [](int j, int n) { return sine(1, j, n); }, 3, 2.0},
    {"cosine_k1_n8", 8, [](int j, int n) { return cosine(1, j, n); }, 2, 4.0},
    {"cosine_k3_n8", 8, [](int j, int n) { return cosine(3, j, n); }, 6, 4.0},
    {"sine_k3_n8", 8, [](int j, int n) { return sine(3, j, n); }, 7, 4.0},
    {"cosine_quarter_n64", 64, [](int j, int n) { return cosine(16, j, n); }, 32, 32.0},
    {"sine_quarter_n64", 64, [](int j, int n) { return sine(16, j, n); }, 33, 32.0},
    {"cosine_k1_n1024", 1024, [](int j, int n) { return cosine(1, j, n); }, 2, 512.0},
    {"cosine_k100_n1024", 1024, [](int j, int n) { return cosine(100, j, n); }, 200, 512.0},
    {"sine_k511_n1024", 1024, [](int j, int n) { return sine(511, j, n); }, 1023, 512.0},
    {"cosine_k12345_n65536", 65536, [](int j, int n) { return cosine(12345, j, n); }, 24690, 32768.0},
    {"sine_k32767_n65536", 65536, [](int j, int n) { return sine(32767, j, n); }, 65535, 32768.0},
};

INSTANTIATE_TEST_SUITE_P(Fft, SingleBin, ::testing::ValuesIn(single_bin_cases),
                         [](const auto& info) { return info.param.name; });

// ---- random input against FFTW -----------------------------------------------------

class AgainstFftw : public ::testing::TestWithParam<int> {
protected:
    // Tables built once for the longest length, shared as the spectrum shares them.
    static fft_tables& longest() {
        // Built once per process; the zero-input transform at MAX_LEN fills the tables before any
        // shorter length uses them.
        static fft_tables tables = [] {
            fft_tables t(MAX_LEN);
            t.transform(std::vector<double>(MAX_LEN, 0.0));
            return t;
        }();
        return tables;
    }
};

TEST_P(AgainstFftw, FreshTables) {
    const int n = GetParam();
    // Each test and length draws its own seed, so the three tests see different inputs.
    const std::vector<double> x = random_input(n, 1000u + n);
    fft_tables tables(n);
    EXPECT_LT(relative_error(tables.transform(x), fftw_reference(x)), 1e-9);
}

TEST_P(AgainstFftw, TablesOfTheLongestLength) {
    const int n = GetParam();
    const std::vector<double> x = random_input(n, 2000u + n);
    EXPECT_LT(relative_error(longest().transform(x), fftw_reference(x)), 1e-9);
}

// The caller's block may start at any double, not only on a vector boundary.
TEST_P(AgainstFftw, DataAtEveryAlignment) {
    const int n = GetParam();
    const std::vector<double> x = random_input(n, 3000u + n);
    const std::vector<double> ref = fftw_reference(x);
    // Offsets 1 through 7 cover every start short of a full guard width.
    for (int offset = 1; offset < 8; ++offset) {
        EXPECT_LT(relative_error(longest().transform(x, offset), ref), 1e-9) << "offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Fft, AgainstFftw,
                         ::testing::Values(4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                           32768, 65536),
                         [](const auto& info) { return std::string("n").append(std::to_string(info.param)); });

// ---- tables shared across lengths --------------------------------------------------

TEST(FftTables, ShorterLengthReusesTablesAndMatchesFreshOnes) {
    const std::vector<double> x = random_input(1024, 7);
    fft_tables fresh(1024);
    const std::vector<double> expected = fresh.transform(x);
    // The tests read ip[0] and ip[1] as the table size, n / 4 here: 256 for 1024.
    EXPECT_EQ(fresh.ip[0], 256);
    EXPECT_EQ(fresh.ip[1], 256);

    fft_tables shared(MAX_LEN);
    shared.transform(random_input(MAX_LEN, 8));
    EXPECT_EQ(shared.ip[0], 16384);
    EXPECT_EQ(shared.ip[1], 16384);
    // Copied so the later check can prove a shorter call left w untouched.
    const std::vector<double> w_before = shared.w;

    // Exact equality: tables built for 65536 must give the very same bits as fresh ones for 1024.
    EXPECT_EQ(shared.transform(x), expected);
    EXPECT_EQ(shared.ip[0], 16384);
    EXPECT_EQ(shared.ip[1], 16384);
    EXPECT_EQ(shared.w, w_before) << "a shorter length rebuilt the tables";
}

TEST(FftTables, LongerLengthRebuildsAndShorterOnesStillAgree) {
    fft_tables tables(MAX_LEN);
    const std::vector<double> x1024 = random_input(1024, 9);
    const std::vector<double> first = tables.transform(x1024);
    EXPECT_EQ(tables.ip[0], 256);
    EXPECT_EQ(tables.ip[1], 256);

    const std::vector<double> x4096 = random_input(4096, 10);
    EXPECT_LT(relative_error(tables.transform(x4096), fftw_reference(x4096)), 1e-9);
    // 4096 exceeds the 1024 the tables held, so they were rebuilt to 1024 entries.
    EXPECT_EQ(tables.ip[0], 1024);
    EXPECT_EQ(tables.ip[1], 1024);

    // After the rebuild the 1024-length result must still match bit for bit.
    EXPECT_EQ(tables.transform(x1024), first);
}

TEST(FftTables, RepeatedCallsGiveTheSameResult) {
    fft_tables tables(2048);
    const std::vector<double> x = random_input(2048, 11);
    const std::vector<double> first = tables.transform(x);
    EXPECT_EQ(tables.transform(x), first);
}

// ---- arguments outside the interface -----------------------------------------------

struct refused_case {
    std::string name;
    int n;
    int isgn;
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<refused_case> {};

TEST_P(Refused, LeavesEverythingUntouched) {
    const refused_case& c = GetParam();
    fft_tables tables(64);
    const std::vector<double> x = random_input(64, 12);
    std::vector<double> a = x;
    // Each case lies outside the accepted arguments: direction other than 1, or a length that is
    // not a power of two at least 4.
    rdft(c.n, c.isgn, a.data(), tables.ip.data(), tables.w.data());
    EXPECT_EQ(a, x);
    // ip and w still zero show that no table building began.
    EXPECT_EQ(tables.ip[0], 0);
    EXPECT_EQ(tables.ip[1], 0);
    EXPECT_TRUE(std::all_of(tables.w.begin(), tables.w.begin() + tables.w_size, [](double v) { return v == 0.0; }));
}

const refused_case refused_cases[] = {
    {"inverse", 64, -1},       {"zero_direction", 64, 0}, {"length_zero", 0, 1}, {"length_two", 2, 1},
    {"negative_length", -64, 1}, {"not_power_of_two", 48, 1}, {"odd_length", 63, 1},
};

INSTANTIATE_TEST_SUITE_P(Fft, Refused, ::testing::ValuesIn(refused_cases),
                         [](const auto& info) { return info.param.name; });

TEST(FftRefused, NullPointersAreRefused) {
    fft_tables tables(64);
    std::vector<double> a = random_input(64, 13);
    const std::vector<double> x = a;
    // Each pointer is null in turn; none of the three calls may change a, ip or w.
    rdft(64, 1, nullptr, tables.ip.data(), tables.w.data());
    rdft(64, 1, a.data(), nullptr, tables.w.data());
    rdft(64, 1, a.data(), tables.ip.data(), nullptr);
    EXPECT_EQ(a, x);
    EXPECT_EQ(tables.ip[0], 0);
}

}  // namespace
