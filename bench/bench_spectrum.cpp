// One timer tick's spectrum work at the longest length: four traces of 65536 samples
// windowed, transformed, turned into dB and summed, then eight curves of 1335 points
// written into the plot model. Printed in ms and as a share of the 75 ms tick, beside
// the anchor measured in the same run: the four bare transforms of the same length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fft/fft.h"
#include "spectrum/spectrum.h"

using namespace app;

namespace {

constexpr double rate = 100000.0;
constexpr int n = 65536;
constexpr double tick_ms = 75.0;

// Four noisy sines, one block each, in the trace's units.
std::vector<double> blocks() {
    std::vector<double> v(4 * std::size_t(n));
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int t = 0; t < 4; ++t)
        for (int j = 0; j < n; ++j) v[t * n + j] = 2.0 * std::sin(0.0123 * (t + 1) * j) + noise(rng);
    return v;
}

// Four transforms of 65536 points alone: seconds per set.
double transforms_seconds(const std::vector<double>& input) {
    std::vector<double> a(input.size()), w(n / 2);
    std::vector<int> ip(fft_ip_len(n));
    constexpr int sets = 20;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < sets; ++i) {
        std::memcpy(a.data(), input.data(), sizeof(double) * a.size());
        for (int t = 0; t < 4; ++t) rdft(n, 1, a.data() + t * n, ip.data(), w.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / sets;
}

void BM_spectrum_tick_4x65536(benchmark::State& state) {
    static plot_model plot;
    if (spectrum_setup(&plot, {.max_rate = rate, .max_len = n, .db_ref = 140.0, .sync = 1, .config = nullptr}) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    fft_points_cb(7);
    spectrum_state_t& st = spectrum_view_for_tests().spectrum_state;
    st.applied_points = st.selected_points;
    for (int t = 0; t < 4; ++t) spectrum_set_trace(t, trace_setup{true, rate, 10.0, 0.0, 1.0});
    spectrum_input* const spectrum_inputs = spectrum_blocks_for_tests().spectrum_inputs;
    const std::vector<double> input = blocks();
    double seconds = 0.0;
    for (auto _ : state) {
        for (int t = 0; t < 4; ++t) {
            std::memcpy(spectrum_inputs[t].data, input.data() + t * n, sizeof(double) * n);
            spectrum_inputs[t].count = n;
        }
        auto start = std::chrono::steady_clock::now();
        spectrum_tick(true);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    if (state.iterations() > 0) {
        const double tick = seconds / state.iterations();
        state.counters["tick_ms"] = tick * 1e3;
        state.counters["pct_of_75ms"] = tick * 1e3 / tick_ms * 100.0;
        state.counters["x_transforms"] = tick / transforms_seconds(input);
    }
    spectrum_save_config(nullptr);
}

}  // namespace

BENCHMARK(BM_spectrum_tick_4x65536)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
