// process_samples over one 75 ms tick of samples at the rack's highest rate
// (8 M samples/s), accumulators only, beside a plain loop over the same words.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "app_state.h"
#include "process.h"
#include "rack_internal.h"

namespace {

constexpr double TICK_S = 0.075;
constexpr uint32_t SAMPLES_PER_TICK = uint32_t(8e6 * TICK_S);  // 600,000

struct tick_ring {
    std::vector<ring_entry> ring = std::vector<ring_entry>(app::RING_ENTRIES);
    tick_ring() {
        std::memset(rack_modules, 0, sizeof rack_modules);
        for (int s = 0; s < RACK_SLOTS; ++s) {
            rack_modules[s].type = 10;
            rack_modules[s].max_channels = 8;
            rack_modules[s].n_channels = 8;
            rack_modules[s].rate = 125000;
        }
        // Scan order: every slot's 8 channels in turn, with an event pair now and then.
        uint32_t i = 0, n = 0;
        while (n < SAMPLES_PER_TICK) {
            if (n % 65536 == 0) {
                ring[i++] = RING_EVENT;
                ring[i++] = EVENT_EXT_LOW;
            }
            const uint32_t s = (n / 8) % 8, ch = n % 8;
            ring[i++] = (n * 2654435761u & 0xFFFFFF) | ch << 24 | s << 29;
            ++n;
        }
        words = i;
    }
    uint32_t words = 0;
};

tick_ring& data() {
    static tick_ring t;
    return t;
}

// ns per sample, and the share of a 75 ms tick in percent, from the measured time.
void set_tick_counters(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count() / double(state.iterations());
    state.counters["ns_per_sample"] = seconds / SAMPLES_PER_TICK * 1e9;
    state.counters["tick_percent"] = seconds / TICK_S * 100;
}

void BM_process_samples_tick(benchmark::State& state) {
    tick_ring& t = data();
    app::sample_ring = t.ring.data();
    app::start_acquisition();  // no rack: its refusal does not matter here
    app::acquiring = 1;
    app::write_state = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        app::ring_read_index = 0;
        rack_internal::stream.write_pos = t.words;
        app::process_samples();
        benchmark::DoNotOptimize(app::channel_acc[7].channels[7].sum);
    }
    set_tick_counters(state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_process_samples_tick)->Unit(benchmark::kMicrosecond);

// Anchor: reading and summing the same words, nothing else.
void BM_anchor_sum_ring_words(benchmark::State& state) {
    tick_ring& t = data();
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < t.words; ++i) sum += t.ring[i] & 0xFFFFFF;
        benchmark::DoNotOptimize(sum);
    }
    set_tick_counters(state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_anchor_sum_ring_words)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
