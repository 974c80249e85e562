// The oscilloscope's data path: samples into the capture rings, the trigger, and once
// per tick the drawing of complete captures and the display settings applied to what
// is plotted. Toolkit-free: the plot is reached through its model (osc_plot), the few
// widget calls through osc_widgets. Everything runs in the GUI thread.
#pragma once

#include <cstdint>

#include "views/osc_model.h"
#include "views/plot.h"

namespace app {

// Datasets 0 .. trace_count - 1 are the traces (OSC_TRACE_POINTS each), dataset
// trace_count the dotted trigger-level line (2 points).
extern plot_model osc_plot;

constexpr double OSC_HIDDEN_SHIFT = 1e6;  // a hidden trace is drawn this far to the right
constexpr double OSC_WALK_END = 1e9;      // a point beyond this ends a walk over a dataset
constexpr double OSC_HIDDEN_MARK = 500000;  // a first point beyond this: the dataset is drawn hidden
// mean_code of a trace whose first capture has not been drawn yet (codes are 24-bit).
constexpr uint32_t OSC_NO_MEAN = 0xFFFFFFFF;

// Per sample of a trace's channel: constant time, no allocation, no toolkit call.
void osc_add_sample(int trace, uint32_t code, double time);
// An edge of the rack's external sync input: 1 rising, 0 falling.
void osc_ext_trigger_edge(int rising);
// A break in the stream's time: no capture or spectrum block joins samples across it.
void osc_stream_break();
// Last thing of every timer tick.
void osc_tick();
// Attaches (on = 1) or detaches a module channel; a rate of exactly 0 only stops the
// trace from taking samples until the next tick (the live record keeps its source).
void osc_set_trace(int trace, int on, int slot, int channel, double rate, double span, double base, double gain);
// The live slot and channel (through the pointers that are not null); returns the live
// attached bit, or -1 for a trace outside the view.
int osc_get_trace(int trace, int* slot, int* channel);
void osc_enable_ext_trigger();

// Parts of the tick, callable on their own in tests.
void osc_draw_capture(osc_trace* acq, double acq_window);
void osc_sync_display(osc_trace* acq, int redraw, double acq_window);
void trig_marker_update();

// Samples in a capture of `window` seconds at `period` seconds per sample: the
// smallest even count not below trunc(window / period) + 2, never more than the
// capture rings hold (when they exist).
int32_t osc_capture_len(double window, double period);
// Sets a record's capture length and the part of its ring that the capture cycles
// through: the smallest power of two above the length, at least 1024 words.
void osc_set_capture(osc_trace& t, int32_t capture_len);
// The level as a raw code of a trace with this base and gain, truncated; a level no
// code can reach (or no usable gain) gives a value no code crosses.
int64_t osc_level_threshold(double level, double base, double gain);
// Spin step of an offset or level text for a volts/div value: a hundredth of a
// division in counts of unit_step, at least 1.
int osc_spin_inc(double vdiv);

}  // namespace app
