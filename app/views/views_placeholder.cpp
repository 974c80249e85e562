// Stand-in for the oscilloscope's data path until the view is built: no trace has
// a source, and samples and ticks go nowhere.
#include "views/views.h"

namespace app {

const vdiv_step vdiv_steps[] = {
    {"2 V", 2.0f},      {"1 V", 1.0f},      {"0.5 V", 0.5f},     {"0.2 V", 0.2f},     {"0.1 V", 0.1f},
    {"50 mV", 0.05f},   {"20 mV", 0.02f},   {"10 mV", 0.01f},    {"5 mV", 0.005f},    {"2 mV", 0.002f},
    {"1 mV", 0.001f},   {"0.5 mV", 0.0005f}, {"0.2 mV", 0.0002f}, {"0.1 mV", 0.0001f}, {nullptr, 0.0f},
};

void osc_enable_ext_trigger() {}

int osc_get_trace(int, int* slot, int* channel) {
    if (slot) *slot = -1;
    if (channel) *channel = -1;
    return 0;
}

void osc_set_trace(int, int, int, int, double, double, double, double) {}
void osc_add_sample(int, uint32_t, double) {}
void osc_ext_trigger_edge(int) {}
void osc_tick() {}

}  // namespace app
