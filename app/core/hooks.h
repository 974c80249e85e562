// The hook tables: how the code reaches the parts built around it. Each table is filled
// by the part that provides it (main registers the parts before the first run; a view
// fills its widget hooks when it builds its widgets and empties them when they go), and
// tests fill them with fakes that record the calls. An empty hook is skipped, so the
// shell, the data road and each view run with any subset of the parts. These tables are
// the application's only mutable state outside the records of its parts; they are
// globals because tests replace them.
#pragma once

#include <cstdint>
#include <string>

#include "core/traces.h"

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace app {

struct config_store;
struct table_build_options;
struct scope_view_options;
struct spectrum_view_options;

// A sample of a traced channel as the data road hands it on: a batch of these, in ring
// order, takes one call instead of a few per sample.
struct trace_sample {
    double time;    // seconds from acquisition start
    uint32_t code;  // the 24-bit raw code
    int32_t trace;  // 0 .. 3
};

// What the main window offers the toolkit-free code (filled by the shell).
struct shell_hooks {
    void (*log_append)(const char* text);
    void (*run_controls)(bool running);
    void (*write_controls)(bool on, bool can_write);
};
extern shell_hooks shell;

// The parts the shell and the data road call (filled by main and by the views).
struct part_hooks {
    // Data table: repaints every visible cell (every 4th tick).
    void (*table_repaint)();
    // Channel settings dialog: opened by a click on the value cell of a module channel.
    void (*channel_dialog_open)(int slot, int channel);

    // The oscilloscope's data path.
    void (*osc_set_trace)(int trace, const trace_setup& setup);
    void (*osc_add_sample)(int trace, uint32_t code, double time);  // per sample of a traced channel
    // The same for n samples in ring order, as that many osc_add_sample calls would.
    // The data road hands a batch over before any event the captures follow (an
    // external edge, a stream break), so a batch never spans one. When set, the data
    // road uses it instead of osc_add_sample.
    void (*osc_add_samples)(const trace_sample* samples, int n);
    void (*osc_ext_trigger_edge)(int edge);                         // 1 rising, 0 falling
    void (*osc_tick)();                                             // last thing of every tick
    // The stream broke off in time: no capture, trigger or spectrum block joins the
    // samples before the break to those after it.
    void (*osc_stream_break)();

    // The views write their configuration groups and release their buffers.
    void (*osc_save_config)(config_store* c);
    void (*spectrum_save_config)(config_store* c);
};
extern part_hooks parts;

// How the oscilloscope's data path reaches the spectrum view (filled by the spectrum).
struct spectrum_hooks_t {
    void (*add_sample)(int trace, uint32_t code, double time);  // per sample, before the capture logic
    // A batch's samples of the traces whose bits are set in `traces`, as add_sample for
    // each of them in order; before the capture logic takes the batch.
    void (*add_samples)(const trace_sample* samples, int n, unsigned traces);
    void (*set_trace)(int trace, const trace_setup& setup);     // after osc_set_trace with a rate
    void (*tick)(bool new_capture);                             // last thing of osc_tick
    void (*stream_break)();  // the stream broke off in time: partly filled blocks start afresh
};
extern spectrum_hooks_t spectrum_hooks;

// The widget calls of the oscilloscope's data path (filled by its view).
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

// The widget calls of the spectrum's data path (filled by its view).
struct spectrum_widget_hooks {
    // Trace `trace`'s row after its source was attached or detached: the "Hide" and
    // "Hide sum" frames take the trace colour while attached and the window background
    // otherwise; the row is active only while attached.
    void (*trace_row)(int trace, bool attached);
    // The RMS text of the trace's row.
    void (*rms_text)(int trace, const char* text);
};
extern spectrum_widget_hooks spectrum_widgets;

// How the channel settings dialog's Apply sends a slot's settings:
// rack_configure_module unless a test replaces it.
extern int (*channel_configure)(int slot);

// The parts that build widgets (filled by main; GUI tests fill the ones they test).
struct gui_part_hooks {
    // The data table's box. Null: start-up fails.
    Gtk::Widget* (*create_data_table)(const table_build_options& options);
    // The data table follows the main window's size.
    void (*table_attach_resize)(Gtk::Window* window);
    // The oscilloscope view's box; null: start-up fails.
    Gtk::Widget* (*osc_view_create)(const scope_view_options& options);
    // The spectrum view's box, or null (the window is built without it).
    Gtk::Widget* (*spectrum_view_create)(const spectrum_view_options& options);
};
extern gui_part_hooks gui_parts;

// Seams of the GUI tests into a run of the program; null in the program.
struct gui_test_hooks {
    void (*connecting_shown)(Gtk::Window* dialog, const std::string& text);
    void (*run_started)(int run);  // the window is up, the main loop is about to run
};
extern gui_test_hooks gui_tests;

}  // namespace app
