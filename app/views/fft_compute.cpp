// The spectrum's numbers: blocks of samples in the trace's units, a 4-term
// Blackman-Harris window, the real FFT, and bin levels in dB with a running sum of
// their amplitudes. All in the GUI thread; nothing is allocated after fft_init.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "views/fft.h"
#include "views/fft_plot.h"

namespace app {

spectrum_input spectrum_inputs[SPECTRUM_TRACES];
int fft_max_len = 0;
double window_rms = 0.0;
double db_ref = 0.0;
const double* fft_window = nullptr;

namespace {

double* window_table = nullptr;  // N entries
double* twiddles = nullptr;      // N/2 entries, built by the first transform
int* work = nullptr;             // the transform's ip

// Coherent gain of the window: a sine centred on a bin keeps this share of its amplitude.
constexpr double window_gain = 0.35875;

}  // namespace

int fft_ip_len(int max_len) {
    const int c = std::countr_zero(static_cast<unsigned>(max_len));
    return 2 + (1 << ((c - 1) / 2));
}

void fft_free() {
    // The block is one allocation starting at trace 0's data.
    std::free(spectrum_inputs[0].data);
    for (spectrum_input& in : spectrum_inputs) in = spectrum_input{};
    window_table = twiddles = nullptr;
    work = nullptr;
    fft_window = nullptr;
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

    // Periodic form (N in the denominator): every (N/n)-th entry is the same window at n points.
    double squares = 0.0;
    const double step = 2.0 * std::numbers::pi / max_len;
    for (std::size_t j = 0; j < n; ++j) {
        const double a = step * static_cast<double>(j);
        const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) - 0.01168 * std::cos(3.0 * a);
        window_table[j] = w;
        squares += w * w;
    }
    window_rms = std::sqrt(squares / max_len);
    fft_window = window_table;
    return 0;
}

void spectrum_add_sample(int trace, uint32_t code, double) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES) return;
    spectrum_input& in = spectrum_inputs[trace];
    if (in.count >= in.fft_len) return;  // the block waits to be plotted
    const osc_trace& live = osc_live[trace];
    in.data[in.count++] = static_cast<double>(code) * live.gain + live.base;
}

void spectrum_stream_break() {
    for (spectrum_input& in : spectrum_inputs)
        if (in.count < in.fft_len) in.count = 0;
}

void spectrum_compute(int trace) {
    if (static_cast<unsigned>(trace) >= SPECTRUM_TRACES || !window_table) return;
    spectrum_input& in = spectrum_inputs[trace];
    const int n = in.fft_len;
    if (n < 4 || n > fft_max_len || !std::has_single_bit(static_cast<unsigned>(n))) return;
    double* d = in.data;
    const std::size_t stride = static_cast<std::size_t>(fft_max_len / n);

    double squares = 0.0;
    for (int j = 0; j < n; ++j) {
        const double v = d[j] * window_table[j * stride];
        d[j] = v;
        squares += v * v;
    }
    in.rms = std::sqrt(squares / n) / window_rms;

    rdft(n, 1, d, work, twiddles);

    // Bin b reads entries 2b and 2b + 1 and writes entry b: in place, in increasing order.
    // Bin 0 combines R[0] and R[n/2], as the transform packs them.
    const double half = n / 2;
    const double span = osc_live[trace].span;
    const bool restart = in.sum_count == 0;
    for (int b = 0; b < n / 2; ++b) {
        const double re = d[2 * b], im = d[2 * b + 1];
        const double m = std::sqrt(re * re + im * im);
        const double a = 2.0 * m / half / span / window_gain;
        in.sum[b] = restart ? a : in.sum[b] + a;
        d[b] = a > 1e-7 ? 20.0 * std::log10(a) + db_ref : 0.0;
    }
    ++in.sum_count;
}

}  // namespace app
