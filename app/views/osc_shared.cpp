// Oscilloscope state the shell and the view share before the view is built.
#include "views/osc_widgets.h"
#include "views/views.h"

namespace app {

const vdiv_step vdiv_steps[] = {
    {"2 V", 2.0f},      {"1 V", 1.0f},      {"0.5 V", 0.5f},     {"0.2 V", 0.2f},     {"0.1 V", 0.1f},
    {"50 mV", 0.05f},   {"20 mV", 0.02f},   {"10 mV", 0.01f},    {"5 mV", 0.005f},    {"2 mV", 0.002f},
    {"1 mV", 0.001f},   {"0.5 mV", 0.0005f}, {"0.2 mV", 0.0002f}, {"0.1 mV", 0.0001f}, {nullptr, 0.0f},
};

osc_widget_hooks osc_widgets = {};

}  // namespace app
