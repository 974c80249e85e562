// osc_add_sample per sample at the rack's highest rate: four traces of 1 M samples/s,
// one tick's worth (75 ms, 300,000 trace samples) per iteration, with a level trigger
// armed on trace 1 that never fires (every sample of trace 1 is tested) and in free
// run (captures fill and complete). Beside it the tick's budget per sample at
// 8 M samples/s, and an anchor measured in the same run: the same masked ring stores
// with nothing else.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "core/config.h"
#include "scope/controls.h"
#include "scope/scope.h"

namespace {

constexpr double TICK_S = 0.075;
constexpr double RATE = 1e6;
constexpr int TRACE_SAMPLES = int(4 * RATE * TICK_S);   // 300,000
constexpr double TICK_BUDGET_NS = 1e9 / 8e6;  // 125 ns: the tick shared by its 600,000 samples at 8 M samples/s

std::vector<uint32_t> codes() {
    std::vector<uint32_t> c(TRACE_SAMPLES);
    for (int n = 0; n < TRACE_SAMPLES; ++n) c[size_t(n)] = uint32_t(n) * 2654435761u & 0xFFFFFF;
    return c;
}

void set_counters(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
    const double per_tick = std::chrono::duration<double>(elapsed).count() / double(state.iterations());
    state.counters["ns_per_sample"] = per_tick / TRACE_SAMPLES * 1e9;
    state.counters["tick_budget_ns"] = TICK_BUDGET_NS;
}

bool set_up(bool armed) {
    app::osc_release();
    app::scope_for_tests() = {};
    if (!app::osc_setup({.trace_count = 4, .max_rate = RATE})) return false;
    app::config_store* cfg = app::config_new("");
    app::osc_settings_apply(app::osc_config_read(cfg));
    app::config_free(cfg);
    if (armed) {
        app::scope_for_tests().trigger_state.source = 0;
        app::scope_for_tests().trigger_state.level = 1e6;  // above every code
    }
    for (int k = 0; k < 4; ++k) app::osc_set_trace(k, app::trace_setup{true, RATE, 10.0, -5.0, 10.0 / 16777216});
    app::osc_tick();
    return true;
}

void BM_osc_add_sample(benchmark::State& state) {
    const bool armed = state.range(0) != 0;
    if (!set_up(armed)) {
        state.SkipWithError("no capture rings");
        return;
    }
    const std::vector<uint32_t> c = codes();
    double t = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The four modules' samples interleaved, as the rack scans them.
        for (int n = 0; n < TRACE_SAMPLES; n += 4) {
            app::osc_add_sample(0, c[size_t(n)], t);
            app::osc_add_sample(1, c[size_t(n) + 1], t);
            app::osc_add_sample(2, c[size_t(n) + 2], t);
            app::osc_add_sample(3, c[size_t(n) + 3], t);
            t += 1e-6;
        }
        // Free run: the tick draws the complete captures and they start again.
        if (!armed) app::osc_tick();
    }
    set_counters(state, std::chrono::steady_clock::now() - begin);
    app::osc_release();
}
BENCHMARK(BM_osc_add_sample)->ArgName("armed")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Drawing four complete captures of the longest window at the highest rate (20 s of
// 1 M samples/s each): what one tick spends when such captures are drawn.
void BM_osc_draw_longest_captures(benchmark::State& state) {
    if (!set_up(false)) {
        state.SkipWithError("no capture rings");
        return;
    }
    app::timediv_select(1);  // "500 mS"
    app::scope_for_tests().osc_state.acq_window = app::scope().osc_state.window;
    for (int k = 0; k < 4; ++k) app::osc_set_trace(k, app::trace_setup{true, RATE, 10.0, -5.0, 10.0 / 16777216});
    app::osc_tick();
    const std::vector<uint32_t> c = codes();
    const int32_t len = app::scope_for_tests().osc_acq[0].capture_len;
    for (int k = 0; k < 4; ++k)
        for (int32_t n = 0; n < len; ++n) app::osc_add_sample(k, c[size_t(n) % c.size()], n * 1e-6);
    app::osc_trace saved[4];
    for (int k = 0; k < 4; ++k) saved[k] = app::scope_for_tests().osc_acq[k];
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) app::scope_for_tests().osc_acq[k] = saved[k];
        app::scope_for_tests().trigger_state.time = 10.0;
        app::osc_draw_capture(app::scope_for_tests().osc_acq, app::scope().osc_state.acq_window);
    }
    const double per_draw =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / double(state.iterations());
    state.counters["ns_per_sample"] = per_draw / (4.0 * len) * 1e9;
    state.counters["ticks_per_draw"] = per_draw / TICK_S;
    app::osc_release();
}
BENCHMARK(BM_osc_draw_longest_captures)->Unit(benchmark::kMillisecond);

// Anchor: the ring stores alone, as many, into rings the size a preset capture cycles
// through (32768 words), masked the same way.
void BM_anchor_ring_stores(benchmark::State& state) {
    const uint32_t mask = (1u << 15) - 1;
    std::vector<uint32_t> rings(size_t(4) << 15);
    uint32_t head[4] = {};
    const std::vector<uint32_t> c = codes();
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int n = 0; n < TRACE_SAMPLES; ++n) {
            const int k = n & 3;
            rings[(size_t(k) << 15) + head[k]] = c[size_t(n)];
            head[k] = (head[k] + 1) & mask;
        }
        benchmark::DoNotOptimize(rings.data());
    }
    set_counters(state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_anchor_ring_stores)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
