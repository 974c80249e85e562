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
#include "scope/controls.h"
#include "scope/capture.h"
#include "scope/scope_widgets.h"

namespace osc_test {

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
    for (int i = 0; i < OSC_MAX_TRACES; ++i) osc_live[i] = osc_trace{}, osc_acq[i] = osc_trace{};
    osc_state = osc_state_t{};
    osc_state.text_size = 64;
    osc_state.pos_size = 38;
    trigger_state = trigger_state_t{};
    trigger_state.applied_level = 1e-9;
    trigger_state.fired = 1;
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
    // for a rack of max_rate Hz, with the settings of an empty configuration.
    void SetUp() override { build(1000); }
    void TearDown() override {
        app::osc_release();
        app::config_free(cfg);
        app::osc_widgets = {};
    }
    void build(double max_rate) {
        app::osc_release();
        reset_records();
        ASSERT_TRUE(app::osc_setup(4, max_rate, 75, app::vdiv_steps, 0.001, 10.0));
        if (!cfg) cfg = app::config_new("");
        app::osc_settings_apply(app::osc_config_read(cfg));
    }
    // The capture window, as if its Time/div item had been in force for a while.
    void set_window(double w) {
        app::osc_state.window = app::osc_state.acq_window = w;
        app::osc_state.divs_per_second = 40.0 / w;
    }
    // Attaches trace i as a channel dialog would, and lets a tick take it over.
    void attach(int i, double rate, double base = 0.0, double gain = 1.0 / 1024) {
        app::osc_set_trace(i, 1, 0, i, rate, 10.0, base, gain);
        app::osc_tick();
    }
    // Samples of trace i at its rate, one after the other.
    void feed(int i, std::initializer_list<uint32_t> codes) {
        for (uint32_t c : codes) feed_one(i, c);
    }
    void feed_one(int i, uint32_t code) {
        app::osc_add_sample(i, code, clock[i]);
        clock[i] += app::osc_live[i].period;
    }
    void feed_n(int i, int n, uint32_t code) {
        for (int k = 0; k < n; ++k) feed_one(i, code);
    }
    static uint32_t fill(int i) {
        return (app::osc_acq[i].head - app::osc_acq[i].tail) & app::osc_acq[i].capture_mask;
    }
    static double px(int dataset, int point) {
        double x = 0;
        app::plot_get_sample(app::osc_plot, dataset, point, &x, nullptr);
        return x;
    }
    static double py(int dataset, int point) {
        double y = 0;
        app::plot_get_sample(app::osc_plot, dataset, point, nullptr, &y);
        return y;
    }
};

}  // namespace osc_test
