// Oscilloscope state the shell, the view, its data path and the spectrum view share.
// Module-level storage that keeps its contents across a restart of the GUI.
#include "scope/scope.h"
#include "scope/scope_widgets.h"
#include "scope/vdiv.h"

namespace app {

const vdiv_step vdiv_steps[] = {
    {"2 V", 2.0f},      {"1 V", 1.0f},      {"0.5 V", 0.5f},     {"0.2 V", 0.2f},     {"0.1 V", 0.1f},
    {"50 mV", 0.05f},   {"20 mV", 0.02f},   {"10 mV", 0.01f},    {"5 mV", 0.005f},    {"2 mV", 0.002f},
    {"1 mV", 0.001f},   {"0.5 mV", 0.0005f}, {"0.2 mV", 0.0002f}, {"0.1 mV", 0.0001f}, {nullptr, 0.0f},
};

const timediv_step timediv_steps[] = {
    {"1 S", 1000000000}, {"500 mS", 500000000}, {"200 mS", 200000000}, {"100 mS", 100000000},
    {"50 mS", 50000000}, {"20 mS", 20000000},   {"10 mS", 10000000},   {"5 mS", 5000000},
    {"2 mS", 2000000},   {"1 mS", 1000000},     {"500 \u03bcS", 500000}, {"200 \u03bcs", 200000},
    {"100 \u03bcs", 100000}, {"50 \u03bcs", 50000}, {"20 \u03bcs", 20000}, {"10 \u03bcs", 10000},
    {"5 \u03bcs", 5000},  {"2 \u03bcs", 2000},    {"1 \u03bcs", 1000},    {"500 ns", 500},
    {"200 ns", 200},     {"100 ns", 100},       {"50 ns", 50},         {"20 ns", 20},
    {"10 ns", 10},       {"5 ns", 5},           {"2 ns", 2},           {"1 ns", 1},
    {nullptr, 0},
};

const uint32_t trace_colors[OSC_MAX_TRACES] = {0xE04040, 0xC0C000, 0x00C000, 0x00C0C0};

osc_trace osc_live[OSC_MAX_TRACES];
osc_trace osc_acq[OSC_MAX_TRACES];
spectrum_hooks_t spectrum_hooks = {};

osc_state_t osc_state = [] {
    osc_state_t s{};
    s.text_size = 64;
    s.pos_size = 38;
    return s;
}();

// The first tick always takes over the user's trigger settings.
trigger_state_t trigger_state = [] {
    trigger_state_t t{};
    t.applied_level = 1e-9;
    t.fired = 1;
    return t;
}();

osc_widget_hooks osc_widgets = {};

}  // namespace app
