// process_samples over one 75 ms tick of samples at the rack's highest rate
// (8 M samples/s): accumulators only, and with four channels on oscilloscope traces
// (free run, or a level trigger armed that never fires), with or without the spectrum
// taking every trace's samples into blocks of 65536 points, the traced samples handed
// over in batches or one call each; beside a plain loop over the same words.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/encodings.h"
#include "core/hooks.h"
#include "core/traces.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/samples.h"
#include "scope/controls.h"
#include "scope/scope.h"
#include "amplitude_spectrum/amplitude_spectrum.h"
#include "testing.h"

namespace {

constexpr double TICK_S = 0.075;
constexpr uint32_t SAMPLES_PER_TICK = uint32_t(8e6 * TICK_S);  // 600,000

// One tick of samples from eight modules of `channels` channels each, at 8 M samples/s
// together, in scan order, with an event pair now and then.
struct tick_ring {
    std::vector<ring_entry> ring = std::vector<ring_entry>(app::RING_ENTRIES);
    uint32_t words = 0;
    explicit tick_ring(uint32_t channels) {
        uint32_t i = 0, n = 0;
        while (n < SAMPLES_PER_TICK) {
            if (n % 65536 == 0) {
                ring[i++] = RING_EVENT;
                ring[i++] = EVENT_EXT_LOW;
            }
            const uint32_t s = (n / channels) % 8, ch = n % channels;
            ring[i++] = (n * 2654435761u & 0xFFFFFF) | ch << 24 | s << 29;
            ++n;
        }
        words = i;
    }
};

void set_modules(int channels) {
    std::memset(rack_modules, 0, sizeof rack_modules);
    for (int s = 0; s < RACK_SLOTS; ++s) {
        rack_modules[s].type = 10;
        rack_modules[s].max_channels = 8;
        rack_modules[s].n_channels = int8_t(channels);
        rack_modules[s].rate = 1e6 / channels;
    }
}

tick_ring& data(uint32_t channels = 8) {
    static tick_ring eight(8), one(1);
    set_modules(int(channels));
    return channels == 1 ? one : eight;
}

// ns per sample, and the share of a 75 ms tick in percent, from the measured time.
void set_tick_counters(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count() / double(state.iterations());
    state.counters["ns_per_sample"] = seconds / SAMPLES_PER_TICK * 1e9;
    state.counters["tick_percent"] = seconds / TICK_S * 100;
}

void BM_process_samples_tick(benchmark::State& state) {
    tick_ring& t = data();
    app::sampling_for_tests().sample_ring = t.ring.data();
    app::start_acquisition();  // no rack: its refusal does not matter here
    app::acquisition_for_tests().acquiring = 1;
    app::recorder_for_tests().write_state = app::write_phase::idle;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        app::sampling_for_tests().ring_read_index = 0;
        rack_testing::set_write_pos(t.words);
        app::process_samples(true);
        benchmark::DoNotOptimize(app::sampling().channel_acc[7].channels[7].sum);
    }
    set_tick_counters(state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_process_samples_tick)->Unit(benchmark::kMicrosecond);

// Four module channels on traces 1 to 4 (channel 0 of slots 0 to 3), the oscilloscope
// at the rack's highest rate (1 MHz per trace), its preset time base (20 ms captures).
// Free run draws every tick; an armed level trigger tests every sample of trace 1.
// With the spectrum, each trace's block of 65536 points starts empty at every tick, as
// it does in the program after its tick has plotted the last one (the transform itself
// is bench_spectrum's).
void BM_process_samples_four_traces(benchmark::State& state) {
    const uint32_t channels = uint32_t(state.range(0));
    const bool armed = state.range(1) != 0;
    const bool spectrum = state.range(2) != 0;
    const bool batched = state.range(3) != 0;
    tick_ring& t = data(channels);
    app::parts = {};
    app::parts.osc_add_sample = app::osc_add_sample;
    if (batched) app::parts.osc_add_samples = app::osc_add_samples;
    app::parts.osc_tick = app::osc_tick;
    app::osc_release();
    app::scope_for_tests() = {};
    if (!app::osc_setup({.trace_count = 4, .max_rate = 1e6})) {
        state.SkipWithError("no capture rings");
        return;
    }
    static app::plot_model spectrum_plot;
    if (spectrum) {
        if (app::spectrum_setup(&spectrum_plot, {.max_rate = 1e6, .max_len = 65536}) != 0) {
            state.SkipWithError("no spectrum blocks");
            return;
        }
        app::fft_points_cb(app::spectrum_points_items(65536));
        app::spectrum_view_for_tests().spectrum_state.applied_points = 65536;
        app::spectrum_hooks.tick = nullptr;
    }
    app::config_store* cfg = app::config_new("");
    app::osc_settings_apply(app::osc_config_read(cfg));
    app::config_free(cfg);
    if (armed) {
        app::trig_source_set(app::trigger_item_of_source(0));
        app::scope_for_tests().trigger_state.level = 1e6;  // above every code: armed, never fires
    }
    // Channel 0 of slots 0 to 3 on traces 1 to 4, each at its module's rate with a
    // +-5 V range over the 24-bit codes.
    for (int k = 0; k < 4; ++k) {
        app::traces_for_tests().traces[k] = {k, 0, true};
        app::traces_for_tests().trace_of[k][0] = uint8_t(k + 1);
    }
    app::parts.osc_set_trace = nullptr;  // the set-ups below, not the modules' own
    app::sampling_for_tests().sample_ring = t.ring.data();
    app::start_acquisition();
    for (int k = 0; k < 4; ++k)
        app::osc_set_trace(k, app::trace_setup{true, rack_modules[k].rate, 10.0, -5.0, 10.0 / 16777216});
    app::acquisition_for_tests().acquiring = 1;
    app::recorder_for_tests().write_state = app::write_phase::idle;
    app::osc_tick();
    if (spectrum && app::spectrum_blocks().spectrum_inputs[0].fft_len != 65536) {
        state.SkipWithError("spectrum not at 65536 points");
        app::spectrum_save_config(nullptr);
        return;
    }
    int drawn = 0;
    int64_t converted = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (spectrum)
            for (int k = 0; k < 4; ++k) app::spectrum_block_plotted(k, false);
        app::sampling_for_tests().ring_read_index = 0;
        rack_testing::set_write_pos(t.words);
        app::process_samples(true);
        drawn += app::scope().osc_state.new_capture;
        if (spectrum) converted += app::spectrum_blocks().spectrum_inputs[3].count;
        benchmark::DoNotOptimize(app::scope().osc_acq[3].head);
    }
    set_tick_counters(state, std::chrono::steady_clock::now() - begin);
    state.counters["captures_drawn"] = drawn;
    if (spectrum) {
        state.counters["block_samples"] = double(converted) / double(state.iterations());
        app::spectrum_save_config(nullptr);
    }
    app::parts = {};
    app::traces_for_tests() = {};
    app::osc_release();
    set_modules(8);
}
BENCHMARK(BM_process_samples_four_traces)
    ->ArgNames({"channels_per_module", "armed", "spectrum", "batched"})
    ->Args({1, 0, 0, 1})
    ->Args({1, 1, 0, 1})
    ->Args({8, 0, 0, 1})
    ->Args({8, 1, 0, 1})
    ->Args({1, 0, 1, 1})
    ->Args({1, 1, 1, 1})
    ->Args({1, 0, 0, 0})
    ->Args({1, 0, 1, 0})
    ->Unit(benchmark::kMicrosecond);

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
