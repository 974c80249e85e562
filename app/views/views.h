// The oscilloscope's data path and trace records as the shell and the data road use
// them. Toolkit-free; the views' widgets are declared in views_gui.h.
#pragma once

#include <cstdint>

namespace app {

// One volts/div step; the table ends with a row whose label is null.
struct vdiv_step {
    const char* label;
    float volts;
};
extern const vdiv_step vdiv_steps[];

void osc_enable_ext_trigger();
// Slot and module channel of trace i (-1 for none); returns the attached bit.
int osc_get_trace(int trace, int* slot, int* channel);
void osc_set_trace(int trace, int on, int slot, int channel, double rate, double span, double base, double gain);
void osc_add_sample(int trace, uint32_t code, double time);
void osc_ext_trigger_edge(int edge);  // 1 rising, 0 falling
void osc_tick();

}  // namespace app
