// The real FFT against FFTW's real-to-complex transform (FFTW_MEASURE plan) on the
// same input in the same run. Each iteration times a batch of our transforms and a
// batch of FFTW's back to back, so that both see the same load on a shared machine.
// The time column is ours per transform; "fftw_ns" is FFTW's per transform and
// "ratio" is ours / FFTW over the whole run.
//
// Both work on buffers from fftw_malloc (aligned for vector loads). The second
// argument moves our data that many doubles off that alignment, as the spectrum's
// per-trace blocks are; FFTW keeps its aligned buffers, which its vector plans need.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <random>
#include <vector>

#include "fft/fft.h"

namespace {

constexpr int BATCH = 8;

void BM_rdft_vs_fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> input(n);
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (double& v : input) v = dist(rng);

    const int c = std::countr_zero(static_cast<unsigned>(n));
    std::vector<int> ip(2 + (1 << ((c - 1) / 2)), 0);
    std::vector<double> w(n / 2);
    double* block = fftw_alloc_real(n + 8);
    double* ours = block + state.range(1);
    std::copy(input.begin(), input.end(), ours);
    app::rdft(n, 1, ours, ip.data(), w.data());  // builds the tables

    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    std::copy(input.begin(), input.end(), in);

    using clock = std::chrono::steady_clock;
    clock::duration ours_total{}, fftw_total{};
    for (auto _ : state) {
        // Repeated transforms grow the values by about sqrt(n) each; a batch stays finite.
        std::copy(input.begin(), input.end(), ours);
        const auto t0 = clock::now();
        for (int i = 0; i < BATCH; ++i) app::rdft(n, 1, ours, ip.data(), w.data());
        const auto t1 = clock::now();
        for (int i = 0; i < BATCH; ++i) fftw_execute(plan);
        const auto t2 = clock::now();
        benchmark::DoNotOptimize(ours);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        ours_total += t1 - t0;
        fftw_total += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() / BATCH);
    }
    const double iterations = static_cast<double>(state.iterations()) * BATCH;
    state.counters["fftw_ns"] = std::chrono::duration<double, std::nano>(fftw_total).count() / iterations;
    state.counters["ratio"] = std::chrono::duration<double>(ours_total).count() /
                              std::chrono::duration<double>(fftw_total).count();

    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    fftw_free(block);
}

}  // namespace

BENCHMARK(BM_rdft_vs_fftw)
    ->ArgNames({"n", "offset"})
    ->Args({2048, 0})
    ->Args({65536, 0})
    ->Args({2048, 1})
    ->Args({65536, 1})
    ->UseManualTime()
    ->MinTime(0.1);

BENCHMARK_MAIN();
