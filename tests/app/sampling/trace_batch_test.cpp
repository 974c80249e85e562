// The traced samples' two ways from the ring to the views: one call per sample, or in
// batches. The same ring, fed tick by tick through both into the real oscilloscope and
// spectrum, must leave the same accumulators, captures, trigger times, plotted points
// and spectrum blocks, whatever events stand in the middle of a batch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/traces.h"
#include "fake_parts.h"
#include "sampling/samples.h"
#include "scope/controls.h"
#include "scope/scope.h"
#include "amplitude_spectrum/amplitude_spectrum.h"

using namespace app;

namespace {

constexpr int SPECTRUM_N = 1024;
constexpr double GAIN = 10.0 / 16777216, BASE = -5.0;  // +-5 V over the 24-bit codes

// Modules of 1, 2, 4 and 1 channels; traces 1 to 4 on channels (0,0), (1,1), (2,3) and
// (3,0), so that untraced channels stand between traced ones.
struct source {
    int slot, channel;
};
constexpr source trace_sources[TRACE_COUNT] = {{0, 0}, {1, 1}, {2, 3}, {3, 0}};
constexpr int module_channels[4] = {1, 2, 4, 1};
constexpr double module_rates[4] = {2000, 1000, 500, 2000};

// The ring of a case: scans of every module's channels, with events between them.
struct ring_plan {
    int scans = 3000;
    int edge_every = 0;     // an external sync edge after every so many scans, rising and falling in turn
    int marker_every = 0;   // a start marker
    int unknown_every = 0;  // an event the library never inserts, with two payload words
    int break_every = 0;    // a stream break
};

std::vector<uint32_t> ring_words(const ring_plan& p) {
    std::vector<uint32_t> w;
    uint32_t noise = 12345;
    bool rising = true;
    for (int n = 0; n < p.scans; ++n) {
        for (int s = 0; s < 4; ++s)
            for (int ch = 0; ch < module_channels[s]; ++ch) {
                noise = noise * 1103515245u + 12345u;
                // A sine about mid-scale (0 V), crossing it every 40 to 50 samples.
                const double v = std::sin(2 * M_PI * n / (89.0 + 7 * s)) * 4e6 + double(noise >> 16 & 0x3FFF);
                w.push_back(fake::word(s, ch, uint32_t(8388608 + int(v)) & 0xFFFFFF));
            }
        const auto every = [n](int k) { return k > 0 && n % k == k - 1; };
        if (every(p.edge_every)) {
            w.insert(w.end(), {RING_EVENT, rising ? EVENT_EXT_LOW : EVENT_EXT_HIGH});
            rising = !rising;
        }
        if (every(p.marker_every)) w.insert(w.end(), {RING_EVENT, EVENT_START_MARKER});
        if (every(p.unknown_every)) w.insert(w.end(), {RING_EVENT, 0x40002, 7, 8});
        if (every(p.break_every)) w.insert(w.end(), {RING_EVENT, EVENT_BREAK, 100, 0});
    }
    return w;
}

enum class road { per_sample, batched, batched_spectrum_per_sample };

struct batch_case {
    const char* name;
    ring_plan plan;
    int trigger_source;  // -1 free run, 0 .. 3 a trace's level, 4 the external input
    int ticks = 3;       // the ring is published in this many equal parts, one per tick
    // Between ticks (after tick `tick`): what a user or the tick's set-up would change.
    std::function<void(int tick)> between = nullptr;
    int trace_bits_beyond_view = 0;  // a fifth channel routed to this trace number + 1 (0: none)
};

void PrintTo(const batch_case& c, std::ostream* os) { *os << c.name; }

void set_trace(int k, bool on, double rate_factor = 1.0) {
    const source& src = trace_sources[k];
    osc_set_trace(k, trace_setup{on, module_rates[src.slot] * rate_factor, 10.0, BASE, GAIN});
}

// What the roads must agree on after each tick.
struct snapshot {
    std::vector<double> doubles;
    std::vector<uint64_t> words;
    int captures_drawn = 0;
    int blocks_computed = 0;
};

void take(snapshot& out) {
    const sampling_state& sm = sampling();
    for (const channel_acc_record& acc : sm.channel_acc)
        for (const channel_entry& e : acc.channels) {
            out.doubles.insert(out.doubles.end(), {e.sum, e.time, e.position});
            out.words.push_back(e.count);
        }
    out.words.push_back(sm.ring_read_index);
    const scope_state& sc = scope();
    for (int k = 0; k < TRACE_COUNT; ++k) {
        const osc_trace& a = sc.osc_acq[k];
        out.words.insert(out.words.end(), {a.flags, a.head, a.tail, uint64_t(a.capture_len), sc.osc_live[k].mean_code});
        out.doubles.push_back(a.end_time);
        for (uint32_t j = 0; j <= a.capture_mask; ++j) out.words.push_back(a.ring[j]);
    }
    const trigger_state_t& ts = sc.trigger_state;
    out.doubles.push_back(ts.time);
    out.words.insert(out.words.end(), {uint64_t(ts.fired), uint64_t(ts.ext_pending), uint64_t(ts.applied_source)});
    for (const plot_dataset& d : sc.osc_plot.datasets) {
        out.doubles.insert(out.doubles.end(), d.x.begin(), d.x.end());
        out.doubles.insert(out.doubles.end(), d.y.begin(), d.y.end());
    }
    for (const spectrum_input& in : spectrum_blocks().spectrum_inputs) {
        out.words.insert(out.words.end(), {in.flags, uint64_t(in.count), uint64_t(in.fft_len), uint64_t(in.sum_count)});
        out.doubles.push_back(in.rms);
        out.doubles.insert(out.doubles.end(), in.data, in.data + SPECTRUM_N);
        out.doubles.insert(out.doubles.end(), in.sum, in.sum + SPECTRUM_N / 2);
    }
}

struct trace_batch_test : testing::TestWithParam<batch_case> {
    std::vector<ring_entry> ring = std::vector<ring_entry>(RING_ENTRIES);
    plot_model spectrum_plot;

    void TearDown() override {
        spectrum_save_config(nullptr);
        osc_release();
        sampling_for_tests().sample_ring = nullptr;
        rack_testing::set_write_pos(0);
        rack_testing::set_write_count(0);
        rack_testing::set_clock(0, 0, 0);
        fake::reset_app();
    }

    // The case's ring through one road, from a fresh start; a snapshot after each tick.
    std::vector<snapshot> run(const batch_case& c, road r) {
        fake::reset_app();
        rack_testing::set_clock(48, 65535, 24000);  // a break's frames take time
        for (int s = 0; s < 4; ++s) {
            fake::put_module(s, 10, module_channels[s], 2, module_rates[s]);
            rack_modules[s].n_channels = int8_t(module_channels[s]);
        }
        parts.osc_set_trace = nullptr;
        parts.osc_add_sample = osc_add_sample;
        parts.osc_add_samples = r == road::per_sample ? nullptr : osc_add_samples;
        parts.osc_ext_trigger_edge = osc_ext_trigger_edge;
        parts.osc_stream_break = osc_stream_break;
        parts.osc_tick = osc_tick;
        EXPECT_TRUE(osc_setup({.trace_count = 4, .max_rate = 2000, .ext_trigger = true}));
        EXPECT_EQ(spectrum_setup(&spectrum_plot, {.max_rate = 2000, .max_len = SPECTRUM_N, .sync = 1}), 0);
        if (r == road::batched_spectrum_per_sample) spectrum_hooks.add_samples = nullptr;
        scope_state& sc = scope_for_tests();
        // 40 divisions of 5 ms: captures of 400 samples at 2 kHz.
        sc.osc_state.window = sc.osc_state.acq_window = 0.2;
        sc.osc_state.divs_per_second = 200;
        sc.trigger_state.source = c.trigger_source;
        sc.trigger_state.level = 0.0;
        trace_registry& reg = traces_for_tests();
        for (int k = 0; k < TRACE_COUNT; ++k) {
            reg.traces[k] = {trace_sources[k].slot, trace_sources[k].channel, true};
            reg.trace_of[trace_sources[k].slot][trace_sources[k].channel] = uint8_t(k + 1);
        }
        if (c.trace_bits_beyond_view) reg.trace_of[2][0] = uint8_t(c.trace_bits_beyond_view + 1);
        restart_channels();
        for (int k = 0; k < TRACE_COUNT; ++k) set_trace(k, true);
        osc_tick();

        const std::vector<uint32_t> words = ring_words(c.plan);
        std::copy(words.begin(), words.end(), ring.begin());
        sampling_for_tests().sample_ring = ring.data();
        sampling_for_tests().ring_read_index = 0;
        sampling_for_tests().ring_read_count = 0;
        std::vector<snapshot> out;
        int drawn = 0, computed = 0;
        for (int tick = 0; tick < c.ticks; ++tick) {
            const uint32_t published = uint32_t(words.size() * (tick + 1) / c.ticks);
            rack_testing::set_write_pos(published);
            rack_testing::set_write_count(published);
            process_samples(true);
            drawn += sc.osc_state.new_capture;
            for (const spectrum_input& in : spectrum_blocks().spectrum_inputs) computed += in.sum_count;
            snapshot s;
            take(s);
            s.captures_drawn = drawn;
            s.blocks_computed = computed;
            out.push_back(std::move(s));
            if (c.between) c.between(tick);
        }
        return out;
    }
};

// Doubles compared bit for bit: the same operations in the same order.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST_P(trace_batch_test, BatchesLeaveWhatSamplesOneByOneLeave) {
    const batch_case& c = GetParam();
    const std::vector<snapshot> want = run(c, road::per_sample);
    // The case does what it is there for: captures are drawn (with a trigger source,
    // only after a trigger) and blocks transformed.
    ASSERT_FALSE(want.empty());
    EXPECT_GT(want.back().captures_drawn, 0);
    EXPECT_GT(want.back().blocks_computed, 0);
    for (road r : {road::batched, road::batched_spectrum_per_sample}) {
        const std::vector<snapshot> got = run(c, r);
        ASSERT_EQ(got.size(), want.size());
        for (size_t t = 0; t < got.size(); ++t) {
            SCOPED_TRACE("road " + std::to_string(int(r)) + ", tick " + std::to_string(t));
            EXPECT_EQ(got[t].words, want[t].words);
            EXPECT_TRUE(same_bits(got[t].doubles, want[t].doubles));
            EXPECT_EQ(got[t].captures_drawn, want[t].captures_drawn);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    rings, trace_batch_test,
    testing::Values(
        // Blocks of 1024 fill in the middle of a batch and drop samples while they wait.
        batch_case{.name = "free_run", .plan = {}, .trigger_source = -1},
        batch_case{.name = "level_trigger", .plan = {}, .trigger_source = 0},
        batch_case{.name = "level_trigger_on_a_slow_trace", .plan = {}, .trigger_source = 2},
        batch_case{.name = "external_edges_mid_batch", .plan = {.edge_every = 131}, .trigger_source = 4},
        batch_case{.name = "external_edges_every_scan", .plan = {.edge_every = 1}, .trigger_source = 4},
        batch_case{.name = "start_markers_and_unknown_events",
                   .plan = {.marker_every = 53, .unknown_every = 97},
                   .trigger_source = 0},
        batch_case{.name = "stream_breaks_mid_batch", .plan = {.scans = 6000, .break_every = 700}, .trigger_source = -1},
        batch_case{.name = "stream_breaks_and_edges",
                   .plan = {.scans = 6000, .edge_every = 61, .break_every = 1100},
                   .trigger_source = 4},
        batch_case{.name = "traces_detached_stopped_and_attached_again",
                   .plan = {.scans = 6000},
                   .trigger_source = -1,
                   .ticks = 5,
                   .between =
                       [](int tick) {
                           if (tick == 0) set_trace(1, false);  // taken over by the next tick
                           if (tick == 1) osc_set_trace(2, trace_setup{true, 0.0});  // stops at once
                           if (tick == 2) set_trace(1, true);
                           if (tick == 3) set_trace(3, true, 0.5);  // a new set-up: empty capture and block
                       }},
        batch_case{.name = "trace_bits_beyond_the_view", .plan = {}, .trigger_source = -1, .trace_bits_beyond_view = 6}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
