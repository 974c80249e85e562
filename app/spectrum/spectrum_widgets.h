// The widget calls the spectrum view's data path makes, as hooks, so that the data
// path stays toolkit-free. The view fills them when it builds its widgets and empties
// them when they go; tests fill them with recorders. A null hook is skipped. The plot
// is redrawn through the plot model (plot_redraw).
#pragma once

namespace app {

struct spectrum_widget_hooks {
    // Trace `trace`'s row after its source was attached or detached: the "Hide" and
    // "Hide sum" frames take the trace colour while attached and the window background
    // otherwise; the row is active only while attached.
    void (*trace_row)(int trace, bool attached);
    // The RMS text of the trace's row.
    void (*rms_text)(int trace, const char* text);
};
extern spectrum_widget_hooks spectrum_widgets;

}  // namespace app
