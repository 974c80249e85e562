// osc_add_sample per sample at the rack's highest rate: four traces of 1 M samples/s,
// one tick's worth (75 ms, 300,000 trace samples) per iteration, with a level trigger
// armed on trace 1 that never fires (every sample of trace 1 is tested) and in free
// run (captures fill and complete). Beside it the tick's budget per sample at
// 8 M samples/s, and an anchor measured in the same run: the same masked ring stores
// with nothing else.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "config.h"
#include "views/osc_controls.h"
#include "views/osc_data.h"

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
    app::trigger_state = app::trigger_state_t{};
    app::trigger_state.applied_level = 1e-9;
    app::trigger_state.fired = 1;
    if (!app::osc_setup(4, RATE, 75, app::vdiv_steps, 0.001, 10.0)) return false;
    app::config_store* cfg = app::config_new("");
    app::osc_settings_apply(app::osc_config_read(cfg));
    app::config_free(cfg);
    if (armed) {
        app::trigger_state.source = 0;
        app::trigger_state.level = 1e6;  // above every code
    }
    for (int k = 0; k < 4; ++k) app::osc_set_trace(k, 1, k, 0, RATE, 10.0, -5.0, 10.0 / 16777216);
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

// Anchor: the ring stores alone, into rings as large, with the same masking.
void BM_anchor_ring_stores(benchmark::State& state) {
    const uint32_t mask = (1u << 25) - 1;
    std::vector<uint32_t> rings(size_t(4) << 25);
    uint32_t head[4] = {};
    const std::vector<uint32_t> c = codes();
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int n = 0; n < TRACE_SAMPLES; ++n) {
            const int k = n & 3;
            rings[(size_t(k) << 25) + head[k]] = c[size_t(n)];
            head[k] = (head[k] + 1) & mask;
        }
        benchmark::DoNotOptimize(rings.data());
    }
    set_counters(state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_anchor_ring_stores)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
