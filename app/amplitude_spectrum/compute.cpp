// The spectrum's numbers: blocks of samples in the trace's units, a 4-term
// Blackman-Harris window, the real FFT, and bin levels in dB with a running sum of
// their amplitudes. All in the GUI thread; nothing is allocated after fft_init.
//
// A logarithm per bin was the tick's largest cost after the transform. It is taken by
// our own log10, four bins at a time where the processor has AVX2, else one at a time
// by the same arithmetic: within two units in the last place of the library's, so a
// level differs from the library's by 1e-12 dB at most.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "core/hooks.h"
#include "fft/fft.h"
#include "amplitude_spectrum/amplitude_spectrum.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TAVO_FFT_SCALAR_ONLY)
#define TAVO_LEVELS_VECTOR 1
#include <immintrin.h>
#endif

namespace app {

namespace {

spectrum_computation rec;
// The record's parts under the names the computation has always used.
spectrum_input* const spectrum_inputs = rec.spectrum_inputs;
int& fft_max_len = rec.fft_max_len;
double& window_rms = rec.window_rms;
double& db_ref = rec.db_ref;
double*& twiddles = rec.twiddles;
int*& work = rec.work;
// The window the record shows as fft_window; null before fft_init.
double* window_table = nullptr;

constexpr double min_amplitude = 1e-7;  // stored as 0 dB, so no logarithm of 0 is taken
constexpr double infinity = std::numeric_limits<double>::infinity();

// log10 of a positive, normal, finite x (F a double or a vector of them, U the
// unsigned integers of the same shape). x = 2^k z with z in [sqrt(1/2), sqrt(2));
// ln z = 2 atanh(s), s = (z - 1) / (z + 1), by a minimax polynomial in s^2; the
// products with log10(e) and log10(2) are split so that their large parts are exact.
template <class F, class U>
[[gnu::always_inline]] inline void log10_normal(F& out, const F& x) {
    constexpr uint64_t sqrt_half = 0x3fe6a09e667f3bcdull;
    constexpr uint64_t exponent_bits = 0xfff0000000000000ull;
    constexpr double k_offset = 4503599627371520.0;  // 2^52 + 1024
    constexpr double lg1 = std::bit_cast<double>(0x3fe5555555555593ull);
    constexpr double lg2 = std::bit_cast<double>(0x3fd999999997fa04ull);
    constexpr double lg3 = std::bit_cast<double>(0x3fd2492494229359ull);
    constexpr double lg4 = std::bit_cast<double>(0x3fcc71c51d8e78afull);
    constexpr double lg5 = std::bit_cast<double>(0x3fc7466496cb03deull);
    constexpr double lg6 = std::bit_cast<double>(0x3fc39a09d078c69full);
    constexpr double lg7 = std::bit_cast<double>(0x3fc2f112df3e5244ull);
    constexpr double ivln10_hi = std::bit_cast<double>(0x3fdbcb7b15200000ull);
    constexpr double ivln10_lo = std::bit_cast<double>(0x3dbb9438ca9aadd5ull);
    constexpr double log10_2_hi = std::bit_cast<double>(0x3fd34413509f6000ull);
    constexpr double log10_2_lo = std::bit_cast<double>(0x3d59fef311f12b36ull);

    const U u = __builtin_bit_cast(U, x);
    const U t = u - sqrt_half;
    // k + 1024 in the low bits of 2^52 gives k as a double without an integer conversion.
    const F k = __builtin_bit_cast(F, U(((t + 0x4000000000000000ull) >> 52) | 0x4330000000000000ull)) - k_offset;
    const F z = __builtin_bit_cast(F, U(u - (t & exponent_bits)));

    const F f = z - 1.0;
    const F hfsq = 0.5 * f * f;
    const F s = f / (2.0 + f);
    const F s2 = s * s;
    const F s4 = s2 * s2;
    const F r = s2 * (lg1 + s4 * (lg3 + s4 * (lg5 + s4 * lg7))) + s4 * (lg2 + s4 * (lg4 + s4 * lg6));
    const F hi = __builtin_bit_cast(F, U(__builtin_bit_cast(U, F(f - hfsq)) & 0xffffffff00000000ull));
    const F lo = (f - hi) - hfsq + s * (hfsq + r);
    const F val_hi = hi * ivln10_hi;
    const F y2 = k * log10_2_hi;
    const F top = y2 + val_hi;
    const F val_lo = k * log10_2_lo + (lo + hi) * ivln10_lo + lo * ivln10_hi + ((y2 - top) + val_hi);
    out = val_lo + top;
}

// A bin's amplitude is 2 |X| / (n/2) / span / window gain, divided in this order by both
// ways, so that the sum and the 1e-7 floor see the same value whichever way ran.
struct bin_scale {
    double inv_half;  // 1 / (n/2), a power of two: multiplying by it is dividing by n/2
    double span;
    double ref;
    double gain;  // the window's coherent gain
};

inline double scalar_amplitude(double re, double im, const bin_scale& k) {
    return 2.0 * std::sqrt(re * re + im * im) * k.inv_half / k.span / k.gain;
}

inline double scalar_level(double a, double ref) {
    if (!(a > min_amplitude)) return 0.0;
    if (a > std::numeric_limits<double>::max()) return infinity;
    double l;
    log10_normal<double, uint64_t>(l, a);
    return 20.0 * l + ref;
}

// Bins from..bins-1 one at a time.
void scalar_levels(double* d, double* sum, int from, int bins, bool restart, const bin_scale& k) {
    for (int b = from; b < bins; ++b) {
        const double a = scalar_amplitude(d[2 * b], d[2 * b + 1], k);
        sum[b] = restart ? a : sum[b] + a;
        d[b] = scalar_level(a, k.ref);
    }
}

// Windows the n samples, returning the sum of their squares. Four partial sums, so
// that the additions need not wait on each other; the vector way keeps the same four.
double scalar_window(double* d, int n, const double* w, std::size_t stride) {
    double acc[4] = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < n; ++j) {
        const double v = d[j] * w[j * stride];
        d[j] = v;
        acc[j & 3] += v * v;
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

#ifdef TAVO_LEVELS_VECTOR
#pragma GCC push_options
#pragma GCC target("avx2,fma")
// The amplitude must round as the scalar way rounds it: no multiply-adds but ours.
#pragma GCC optimize("fp-contract=off")

typedef double lanes __attribute__((vector_size(32)));
typedef uint64_t ulanes __attribute__((vector_size(32)));
typedef int64_t masks __attribute__((vector_size(32)));

inline lanes load(const double* p) {
    lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, lanes v) { __builtin_memcpy(p, &v, sizeof v); }
inline lanes pick(masks m, lanes yes, lanes no) { return m ? yes : no; }
inline lanes fma(lanes a, lanes b, lanes c) {
    return reinterpret_cast<lanes>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b),
                                                   reinterpret_cast<__m256d>(c)));
}
inline bool all(masks m) { return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 0xf; }

// x / d rounded as the division rounds it, without the divider: with r = 1/d rounded,
// t = x r is within an ulp, the FMA gives its error x - t d exactly, and one more FMA
// corrects t (Markstein). Holds while x, d and the quotient are normal or x is 0.
inline lanes divide(lanes x, double d, double r) {
    const lanes t = x * r;
    return fma(fma(-t, lanes{} + d, x), lanes{} + r, t);
}
constexpr double divide_low = 0x1p-900, divide_high = 0x1p900;  // x and d within: quotient normal

double vector_window(double* d, int n, const double* w, std::size_t stride) {
    lanes acc = {0.0, 0.0, 0.0, 0.0};
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const lanes wj = stride == 1 ? load(w + j)
                                     : lanes{w[j * stride], w[(j + 1) * stride], w[(j + 2) * stride], w[(j + 3) * stride]};
        const lanes v = load(d + j) * wj;
        store(d + j, v);
        acc += v * v;
    }
    double rest[4];
    store(rest, acc);
    for (; j < n; ++j) {
        const double v = d[j] * w[j * stride];
        d[j] = v;
        rest[j & 3] += v * v;
    }
    return (rest[0] + rest[1]) + (rest[2] + rest[3]);
}

// Four bins at a time: bins b..b+3 read entries 2b..2b+7 before writing b..b+3, which
// for b >= 4 lie below anything still to be read.
void vector_levels(double* d, double* sum, int bins, bool restart, const bin_scale& k) {
    const lanes floor = {min_amplitude, min_amplitude, min_amplitude, min_amplitude};
    const lanes largest = lanes{} + std::numeric_limits<double>::max();
    const double inv_span = 1.0 / k.span, inv_gain = 1.0 / k.gain;
    const bool divides = k.span > 0x1p-50 && k.span < 0x1p50;
    int b = 0;
    for (; b + 4 <= bins; b += 4) {
        const lanes lo = load(d + 2 * b), hi = load(d + 2 * b + 4);
        const lanes re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
        const lanes im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
        const lanes m = reinterpret_cast<lanes>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(re * re + im * im)));
        const lanes q = 2.0 * m * k.inv_half;
        const lanes a = divides && all((q > divide_low && q < divide_high) | (q == 0.0))
                            ? divide(divide(q, k.span, inv_span), k.gain, inv_gain)
                            : q / k.span / k.gain;
        store(sum + b, restart ? a : load(sum + b) + a);
        lanes l;
        log10_normal<lanes, ulanes>(l, a);
        lanes v = 20.0 * l + k.ref;
        v = pick(a > largest, lanes{} + infinity, v);
        v = pick(a > floor, v, lanes{});
        store(d + b, v);
    }
    scalar_levels(d, sum, b, bins, restart, k);
}

#pragma GCC pop_options

bool vector_unit_present() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

}  // namespace

const spectrum_computation& spectrum_blocks() { return rec; }
spectrum_computation& spectrum_blocks_for_tests() { return rec; }

int fft_ip_len(int max_len) {
    const int c = std::countr_zero(static_cast<unsigned>(max_len));
    return 2 + (1 << ((c - 1) / 2));
}

void fft_free() {
    // The block is one allocation starting at trace 0's data.
    std::free(spectrum_inputs[0].data);
    for (spectrum_input& in : rec.spectrum_inputs) in = spectrum_input{};
    window_table = twiddles = nullptr;
    work = nullptr;
    rec.fft_window = nullptr;
    fft_max_len = 0;
}

int fft_init(int max_len, int ip_len) {
    fft_free();
    if (max_len < 4 || !std::has_single_bit(static_cast<unsigned>(max_len)) || ip_len < 2) return 1;
    const std::size_t n = static_cast<std::size_t>(max_len);
    const std::size_t per_trace = n + 1 + n / 2;
    const std::size_t doubles = SPECTRUM_TRACES * per_trace + n + n / 2;
    const std::size_t int_room = (static_cast<std::size_t>(ip_len) * sizeof(int) + sizeof(double) - 1) / sizeof(double);
    auto* block = static_cast<double*>(std::calloc(doubles + int_room, sizeof(double)));
    if (!block) return 1;

    fft_max_len = max_len;
    for (int t = 0; t < SPECTRUM_TRACES; ++t) {
        spectrum_inputs[t].data = block + t * per_trace;
        spectrum_inputs[t].sum = spectrum_inputs[t].data + n + 1;
    }
    window_table = block + SPECTRUM_TRACES * per_trace;
    twiddles = window_table + n;
    work = reinterpret_cast<int*>(twiddles + n / 2);  // zero: the first transform builds its tables

    rec.window_gain = fill_window(window_table, max_len);
    double squares = 0.0;
    for (std::size_t j = 0; j < n; ++j) squares += window_table[j] * window_table[j];
    window_rms = std::sqrt(squares / max_len);
    rec.fft_window = window_table;
    return 0;
}

double fill_window(double* table, int n) {
    // 4-term Blackman-Harris, periodic form (n in the denominator): every (N/n)-th entry
    // of the N-point table is the same window at n points.
    constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
    const double step = 2.0 * std::numbers::pi / n;
    for (int j = 0; j < n; ++j) {
        const double a = step * static_cast<double>(j);
        table[j] = a0 - a1 * std::cos(a) + a2 * std::cos(2.0 * a) - a3 * std::cos(3.0 * a);
    }
    // Over whole periods the cosines average out: the window keeps a0 of a bin-centred sine.
    return a0;
}

void spectrum_add_sample(int trace, uint32_t code, double) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES) return;
    spectrum_input& in = spectrum_inputs[trace];
    if (in.count >= in.fft_len) return;  // the block waits to be plotted
    in.data[in.count++] = static_cast<double>(code) * in.setup.gain + in.setup.base;
}

void spectrum_add_samples(const trace_sample* s, int n, unsigned traces) {
    // Each trace's room and next entry in locals, so that a sample costs a conversion
    // and a store; the records take the counts back at the end.
    double* next[SPECTRUM_TRACES];
    int32_t room[SPECTRUM_TRACES];
    double gain[SPECTRUM_TRACES], base[SPECTRUM_TRACES];
    for (int t = 0; t < SPECTRUM_TRACES; ++t) {
        const spectrum_input& in = spectrum_inputs[t];
        const bool taking = (traces >> t & 1) && in.count < in.fft_len;
        next[t] = taking ? in.data + in.count : nullptr;
        room[t] = taking ? in.fft_len - in.count : 0;
        gain[t] = in.setup.gain;
        base[t] = in.setup.base;
    }
    for (int k = 0; k < n; ++k) {
        const unsigned t = static_cast<unsigned>(s[k].trace);
        if (t >= SPECTRUM_TRACES || room[t] == 0) continue;
        --room[t];
        *next[t]++ = static_cast<double>(s[k].code) * gain[t] + base[t];
    }
    for (int t = 0; t < SPECTRUM_TRACES; ++t)
        if (next[t]) spectrum_inputs[t].count = static_cast<int32_t>(next[t] - spectrum_inputs[t].data);
}

void spectrum_stream_break() {
    for (spectrum_input& in : rec.spectrum_inputs)
        if (in.count < in.fft_len) in.count = 0;
}

void spectrum_compute(int trace) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES || !window_table) return;
    spectrum_input& in = spectrum_inputs[trace];
    const int n = in.fft_len;
    if (n < 4 || n > fft_max_len || !std::has_single_bit(static_cast<unsigned>(n))) return;
    double* d = in.data;
    const std::size_t stride = static_cast<std::size_t>(fft_max_len / n);
#ifdef TAVO_LEVELS_VECTOR
    const bool vector = vector_unit_present();
#endif

    double squares;
#ifdef TAVO_LEVELS_VECTOR
    if (vector)
        squares = vector_window(d, n, window_table, stride);
    else
#endif
        squares = scalar_window(d, n, window_table, stride);
    in.rms = std::sqrt(squares / n) / window_rms;

    rdft(n, 1, d, work, twiddles);

    // Bin b reads entries 2b and 2b + 1 and writes entry b: in place, in increasing order.
    // Bin 0 combines R[0] and R[n/2], as the transform packs them.
    const bin_scale k = {1.0 / (n / 2), in.setup.span, db_ref, rec.window_gain};
    const bool restart = in.sum_count == 0;
#ifdef TAVO_LEVELS_VECTOR
    if (vector)
        vector_levels(d, in.sum, n / 2, restart, k);
    else
#endif
        scalar_levels(d, in.sum, 0, n / 2, restart, k);
    ++in.sum_count;
    in.flags |= SPECTRUM_COMPUTED;
}

void set_db_ref(double ref) { db_ref = ref; }

void spectrum_block_setup(int trace, const trace_setup& setup, int n) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES) return;
    spectrum_input& in = spectrum_inputs[trace];
    in.setup = setup;
    in.fft_len = n;
    in.flags &= ~SPECTRUM_COMPUTED;
    in.count = 0;
    in.sum_count = 0;
}

void spectrum_block_plotted(int trace, bool restart_sum) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES) return;
    spectrum_input& in = spectrum_inputs[trace];
    if (restart_sum) in.sum_count = 0;
    in.count = 0;
    in.flags &= ~SPECTRUM_COMPUTED;
}

void spectrum_set_hidden(int trace, uint8_t hidden_bits) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES) return;
    spectrum_input& in = spectrum_inputs[trace];
    in.flags = uint8_t((in.flags & ~(SPECTRUM_HIDDEN | SPECTRUM_HIDDEN_SUM)) |
                       (hidden_bits & (SPECTRUM_HIDDEN | SPECTRUM_HIDDEN_SUM)));
}

}  // namespace app
