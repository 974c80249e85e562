// The oscilloscope's records, state and plot set up as a fresh view would leave them,
// with recorders in the widget hooks, and helpers that feed samples as the data road
// does. No display.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/hooks.h"
#include "core/traces.h"
#include "scope/controls.h"
#include "scope/scope.h"

namespace osc_test {

// The oscilloscope's record under the names of its fields.
inline app::scope_state& scope_rec = app::scope_for_tests();
inline app::osc_trace* const osc_live = scope_rec.osc_live;
inline app::osc_trace* const osc_acq = scope_rec.osc_acq;
inline app::osc_state_t& osc_state = scope_rec.osc_state;
inline app::trigger_state_t& trigger_state = scope_rec.trigger_state;
inline app::plot_model& osc_plot = scope_rec.osc_plot;

// A trace's set-up as the trace registry hands it over: the source is the registry's,
// the rate and scaling the oscilloscope's own.
inline void osc_set_trace(int i, int on, int slot, int channel, double rate, double span, double base,
                          double gain) {
    if (i >= 0 && i < app::TRACE_COUNT && rate != 0.0) {
        app::trace_registry& r = app::traces_for_tests();
        r.traces[i] = {slot, channel, on != 0};
    }
    app::osc_set_trace(i, app::trace_setup{on != 0, rate, span, base, gain});
}
// The trace's source (the registry's) and its live attached bit; -1 outside the view.
inline int osc_get_trace(int i, int* slot, int* channel) {
    if (i < 0 || i >= osc_state.trace_count || i >= app::OSC_MAX_TRACES) return -1;
    const app::trace_source& t = app::traces().traces[i];
    if (slot) *slot = t.slot;
    if (channel) *channel = t.channel;
    return osc_live[i].flags & app::TRACE_ATTACHED ? 1 : 0;
}

struct widget_calls {
    std::vector<std::pair<int, bool>> controls;  // trace_controls
    std::vector<bool> lamp;
    std::vector<int> level_steps;
};
inline widget_calls widgets;

// Names parameterised cases by their table's name field.
inline constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };

// Fresh state as at process start.
inline void reset_records() {
    using namespace app;
    osc_release();
    scope_for_tests() = {};
    traces_for_tests() = {};
    spectrum_hooks = {};
    widgets = {};
    osc_widgets.trace_controls = [](int trace, bool on) { widgets.controls.emplace_back(trace, on); };
    osc_widgets.trigger_lamp = [](bool lit) { widgets.lamp.push_back(lit); };
    osc_widgets.level_step = [](int counts) { widgets.level_steps.push_back(counts); };
}

struct osc_fixture : testing::Test {
    app::config_store* cfg = nullptr;
    double clock[app::OSC_MAX_TRACES] = {};  // time of each trace's next sample

    // The view as app_init builds it (4 traces, +-10 V offsets in mV, 10 s half window),
    // for a rack of max_rate Hz, with or without the external sync input, with the
    // settings of the configuration (empty unless a test filled it).
    void SetUp() override { build(1000); }
    void TearDown() override {
        app::osc_release();
        app::config_free(cfg);
        app::osc_widgets = {};
    }
    void build(double max_rate, bool ext_trigger = false) {
        app::osc_release();
        reset_records();
        ASSERT_TRUE(app::osc_setup({.trace_count = 4, .max_rate = max_rate, .ext_trigger = ext_trigger}));
        if (!cfg) cfg = app::config_new("");
        app::osc_settings_apply(app::osc_config_read(cfg));
    }
    // The capture window, as if its Time/div item had been in force for a while.
    void set_window(double w) {
        osc_state.window = osc_state.acq_window = w;
        osc_state.divs_per_second = 40.0 / w;
    }
    // Attaches trace i as a channel dialog would, and lets a tick take it over.
    void attach(int i, double rate, double base = 0.0, double gain = 1.0 / 1024) {
        osc_set_trace(i, 1, 0, i, rate, 10.0, base, gain);
        app::osc_tick();
    }
    // Samples of trace i at its rate, one after the other.
    void feed(int i, std::initializer_list<uint32_t> codes) {
        for (uint32_t c : codes) feed_one(i, c);
    }
    void feed_one(int i, uint32_t code) {
        app::osc_add_sample(i, code, clock[i]);
        clock[i] += osc_live[i].period;
    }
    void feed_n(int i, int n, uint32_t code) {
        for (int k = 0; k < n; ++k) feed_one(i, code);
    }
    static uint32_t fill(int i) {
        return (osc_acq[i].head - osc_acq[i].tail) & osc_acq[i].capture_mask;
    }
    static double px(int dataset, int point) {
        double x = 0;
        app::plot_get_sample(osc_plot, dataset, point, &x, nullptr);
        return x;
    }
    static double py(int dataset, int point) {
        double y = 0;
        app::plot_get_sample(osc_plot, dataset, point, nullptr, &y);
        return y;
    }
};

}  // namespace osc_test
