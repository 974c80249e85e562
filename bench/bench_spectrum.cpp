// One timer tick's spectrum work: four traces of n samples windowed, transformed,
// turned into dB and summed, then eight curves written into the plot model. Its anchor
// is measured in the same run, each iteration timing both back to back so that both
// see the same load: the four bare transforms of the same blocks in the same buffers. Printed: the tick
// (the time column and "tick_ms"), the four transforms ("transforms_ms"), their ratio
// ("ratio", tick / transforms over the whole run) and the tick's share of the 75 ms
// timer period ("pct_of_75ms").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fft/fft.h"
#include "amplitude_spectrum/amplitude_spectrum.h"

using namespace app;

namespace {

constexpr double rate = 100000.0;
constexpr int max_len = 65536;
constexpr int traces = 4;
constexpr double tick_ms = 75.0;

// Four noisy sines, one block each, in the trace's units.
std::vector<double> blocks(int n) {
    std::vector<double> v(traces * std::size_t(n));
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int t = 0; t < traces; ++t)
        for (int j = 0; j < n; ++j) v[t * n + j] = 2.0 * std::sin(0.0123 * (t + 1) * j) + noise(rng);
    return v;
}

// Arguments: n and the " FFT points" item that selects it.
void BM_spectrum_tick(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    static plot_model plot;
    if (spectrum_setup(&plot, {.max_rate = rate, .max_len = max_len, .db_ref = 140.0, .sync = 1, .config = nullptr}) !=
        0) {
        state.SkipWithError("set-up failed");
        return;
    }
    fft_points_cb(static_cast<int>(state.range(1)));
    spectrum_state_t& spectrum_state = spectrum_view_for_tests().spectrum_state;
    spectrum_state.applied_points = spectrum_state.selected_points;
    for (int t = 0; t < traces; ++t) spectrum_set_trace(t, trace_setup{true, rate, 10.0, 0.0, 1.0});
    spectrum_input* const spectrum_inputs = spectrum_blocks_for_tests().spectrum_inputs;
    if (spectrum_inputs[0].fft_len != n) {
        state.SkipWithError("unexpected length");
        spectrum_save_config(nullptr);
        return;
    }
    const std::vector<double> input = blocks(n);
    auto fill = [&] {
        for (int t = 0; t < traces; ++t) {
            std::memcpy(spectrum_inputs[t].data, input.data() + t * n, sizeof(double) * n);
            spectrum_inputs[t].count = n;
        }
    };
    // The anchor transforms the tick's own blocks, in place as the tick does, with
    // tables of their own built outside the timing.
    std::vector<double> w(max_len / 2);
    std::vector<int> ip(fft_ip_len(max_len));
    {
        std::vector<double> scratch(max_len);
        rdft(max_len, 1, scratch.data(), ip.data(), w.data());
    }
    fill();
    spectrum_tick(true);  // the first tick builds the decimation grids

    using clock = std::chrono::steady_clock;
    clock::duration tick_total{}, bare_total{};
    for (auto _ : state) {
        fill();
        const auto t0 = clock::now();
        for (int t = 0; t < traces; ++t) rdft(n, 1, spectrum_inputs[t].data, ip.data(), w.data());
        const auto t1 = clock::now();
        benchmark::ClobberMemory();
        fill();
        const auto t2 = clock::now();
        spectrum_tick(true);
        const auto t3 = clock::now();
        bare_total += t1 - t0;
        tick_total += t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
    }
    if (state.iterations() > 0) {
        const double iterations = static_cast<double>(state.iterations());
        const double tick = std::chrono::duration<double, std::milli>(tick_total).count() / iterations;
        const double transforms = std::chrono::duration<double, std::milli>(bare_total).count() / iterations;
        state.counters["tick_ms"] = tick;
        state.counters["transforms_ms"] = transforms;
        state.counters["ratio"] = tick / transforms;
        state.counters["pct_of_75ms"] = tick / tick_ms * 100.0;
    }
    spectrum_save_config(nullptr);
}

}  // namespace

BENCHMARK(BM_spectrum_tick)
    ->ArgNames({"n", "item"})
    ->Args({65536, 7})
    ->Args({2048, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_MAIN();
