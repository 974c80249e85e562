// How the shell and the data road reach the parts built around them: the data table,
// the channel settings dialog and the oscilloscope. Each part fills its hooks when it
// registers; tests fill them with fakes. An empty hook is skipped, so the shell and
// the data road run with any subset of the parts. Toolkit-free; the hooks that build
// widgets are in gui.h.
#pragma once

#include <cstdint>

#include "recorder.h"

namespace app {

struct part_hooks {
    // Data table: repaints every visible cell (every 4th tick).
    void (*table_repaint)();
    // Channel settings dialog: opened by a click on the value cell of a module channel.
    void (*channel_dialog_open)(int slot, int channel);
    // Attaches (on = 1) or detaches a module channel to or from trace `trace` (0..3)
    // with the channel's rate, range and calibration; a trace of -1 is ignored.
    void (*channel_to_trace)(int trace, int on, int slot, int channel);

    // The oscilloscope's data path. osc_get_trace gives the slot and module channel of
    // a trace (-1 for none) and returns its attached bit; without the hook a trace has
    // no source.
    void (*osc_enable_ext_trigger)();
    int (*osc_get_trace)(int trace, int* slot, int* channel);
    void (*osc_set_trace)(int trace, int on, int slot, int channel, double rate, double span, double base,
                          double gain);
    void (*osc_add_sample)(int trace, uint32_t code, double time);  // per sample of a traced channel
    void (*osc_ext_trigger_edge)(int edge);                         // 1 rising, 0 falling
    void (*osc_tick)();                                             // last thing of every tick
    // The stream broke off in time: no capture, trigger or spectrum block joins the
    // samples before the break to those after it.
    void (*osc_stream_break)();

    // The views write their configuration groups and release their buffers.
    void (*osc_save_config)();
    void (*spectrum_save_config)();
};
extern part_hooks parts;

}  // namespace app
