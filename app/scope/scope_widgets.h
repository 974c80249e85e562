// The widget calls the oscilloscope's data path makes, as hooks, so that the data
// path stays toolkit-free and runs in tests without a display. The oscilloscope view
// fills them when it builds its widgets and empties them when they go; tests fill
// them with recorders. Every member may be null: a null hook is skipped.
//
// The plot itself is reached through its model (osc_plot in osc_data.h: points, axis
// range, dataset colours, plot_redraw), which is toolkit-free on its own.
#pragma once

#include <cstdint>

namespace app {

struct osc_widget_hooks {
    // Trace `trace`'s controls after its source was attached or detached: the "Hide"
    // frame takes the trace colour while attached and the window background otherwise;
    // the label cell, volts/div list, offset text and "Find zero" button are active
    // only while attached.
    void (*trace_controls)(int trace, bool attached);
    // The trigger lamp: lit (green) after a drawn capture, dark (black) when it times out.
    void (*trigger_lamp)(bool lit);
    // Spin step of the trigger-level text, in counts of the view's unit step (>= 1).
    void (*level_step)(int counts);
};
extern osc_widget_hooks osc_widgets;

}  // namespace app
