// The oscilloscope's record and everything that writes it: the set-up (capture rings,
// step lists, plot datasets), what each control does to the settings, and the data path
// (samples into the capture rings, the trigger, and once per tick the drawing of
// complete captures and the display settings applied to what is plotted). Toolkit-free:
// the plot is reached through its model, the few widget calls through osc_widgets
// (core/hooks.h). Everything runs in the GUI thread. Written only by scope.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/traces.h"
#include "plot/plot.h"

namespace app {

struct trace_sample;

constexpr int OSC_MAX_TRACES = TRACE_COUNT;
constexpr int OSC_TRACE_POINTS = 2000;  // points of every trace dataset
constexpr double OSC_PARKED_X = 2e9;    // x of a point that is not to be seen
constexpr double OSC_HIDDEN_SHIFT = 1e6;  // a hidden trace is drawn this far to the right
constexpr double OSC_WALK_END = 1e9;      // a point beyond this ends a walk over a dataset
constexpr double OSC_HIDDEN_MARK = 500000;  // a first point beyond this: the dataset is drawn hidden
// mean_code of a trace whose first capture has not been drawn yet (codes are 24-bit).
constexpr uint32_t OSC_NO_MEAN = 0xFFFFFFFF;

// One volts/div step; the table ends with a row whose label is null.
struct vdiv_step {
    const char* label;
    float volts;
};
extern const vdiv_step vdiv_steps[];

// One time/div step; the table ends with a row whose label is null.
struct timediv_step {
    const char* label;  // UTF-8
    int32_t ns;
};
extern const timediv_step timediv_steps[];

constexpr uint8_t TRACE_ATTACHED = 0x01;
constexpr uint8_t TRACE_HIDDEN = 0x02;
constexpr uint8_t TRACE_COMPLETE = 0x04;  // acquisition records only

// One trace. osc_live holds what the controls and osc_set_trace chose; osc_acq is the
// data path's copy, telling with which settings the plotted points were drawn. Which
// channel a trace shows is the trace registry's (core/traces.h).
struct osc_trace {
    uint8_t flags;
    uint32_t head;  // next write in ring, masked
    uint32_t tail;  // oldest sample held, masked
    int32_t capture_len;
    uint32_t mean_code;  // mean raw code of the last drawn capture
    double end_time;     // time of the sample that completed the capture
    double period;       // seconds per sample
    double vdiv;         // volts per division
    double offset;       // volts added before dividing by vdiv
    double span;         // input range span in its units, scaled to volts
    double base;         // value of code 0
    double gain;         // value per code
    uint32_t* ring;      // capture ring of N raw codes
    // Index mask of the part of the ring a capture of capture_len uses (at most N - 1):
    // a short capture keeps its samples in few pages, in the cache.
    uint32_t capture_mask;
};

struct osc_state_t {
    int trace_count;
    const vdiv_step* vdiv_table;
    double unit_step;  // volts per count of the offset and level texts
    int spin_limit;    // largest magnitude of an offset or level count
    int timediv_item;  // 1-based item of the Time/div list
    int first_timediv;
    int timediv_count;  // items offered in the Time/div list
    double divs_per_second;
    double window;      // capture window in seconds, 40 divisions
    double acq_window;  // window of the captures under way
    float position_req;
    float position;
    uint32_t ring_mask;
    int lamp_ticks;
    int lamp_countdown;
    int ext_present;
    int new_capture;  // the last tick drew a capture
};

struct trigger_state_t {
    int source;  // see trigger_kind (core/encodings.h)
    int edge;    // 0 rising, nonzero falling
    double level;
    int64_t threshold;  // the level as a raw code of the source trace
    int applied_source;
    double applied_level;
    double time;  // of the last trigger, 0 = none
    int fired;
    int ext_pending;
    // The source the configuration holds. On a rack without the external input a stored
    // "Ext." is in force as automatic, and is kept here for the next rack that has the
    // input until the user chooses another source.
    int stored_source;
};

struct scope_state {
    osc_trace osc_live[OSC_MAX_TRACES] = {};
    osc_trace osc_acq[OSC_MAX_TRACES] = {};
    osc_state_t osc_state = {};
    // The first tick always takes over the user's trigger settings.
    trigger_state_t trigger_state = {0, 0, 0.0, 0, 0, 1e-9, 0.0, 1, 0, -1};
    // Datasets 0 .. trace_count - 1 are the traces (OSC_TRACE_POINTS each), dataset
    // trace_count the dotted trigger-level line (2 points).
    plot_model osc_plot;
    // The capture rings: one anonymous mapping, zero-filled by the kernel page by page
    // on first touch, so a ring sized for the longest window at the highest rate costs
    // only what the captures really fill.
    uint32_t* rings = nullptr;
    size_t rings_size = 0;
};
const scope_state& scope();
// Tests only: the record itself, to set up a case or reset it (= {}).
scope_state& scope_for_tests();
// The plot the view draws; the widget keeps it and is asked to redraw through it.
plot_model& scope_plot();

// ---- set-up -----------------------------------------------------------------------------

struct scope_setup_options {
    int trace_count = 4;
    double max_rate = 0;  // the rack's highest per-channel rate, Hz
    int tick_ms = 75;
    const vdiv_step* vdiv_table = nullptr;  // null: vdiv_steps
    double unit_step = 0.001;  // volts per count of the offset and level texts
    double half_window = 10.0;  // seconds: half the longest capture
    // The rack of this run has the external sync input: the trigger source list offers
    // "Ext.". Decided anew by every set-up, so a restart to a rack without the input
    // withdraws it.
    bool ext_trigger = false;
};
// The view's state before its widgets: trace count, step table, spin limit, lamp
// ticks, Time/div range, capture rings, and the plot's datasets. False (nothing
// allocated) when trace_count is above 4 or the rings cannot be mapped.
bool osc_setup(const scope_setup_options& o);
// Gives the capture rings back; no trace takes samples into them afterwards.
void osc_release();

// ---- the data path ------------------------------------------------------------------------

// Per sample of a trace's channel: constant time, no allocation, no toolkit call.
void osc_add_sample(int trace, uint32_t code, double time);
// n samples in ring order, with the results of as many osc_add_sample calls: the
// spectrum takes the batch's samples first, then the captures walk it in order.
void osc_add_samples(const trace_sample* samples, int n);
// An edge of the rack's external sync input: 1 rising, 0 falling.
void osc_ext_trigger_edge(int rising);
// A break in the stream's time: no capture or spectrum block joins samples across it.
void osc_stream_break();
// Last thing of every timer tick.
void osc_tick();
// A trace's set-up from the trace registry: attached or detached with its rate, span,
// base and gain; a rate of exactly 0 only stops the trace from taking samples until the
// next tick.
void osc_set_trace(int trace, const trace_setup& setup);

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

// ---- what the controls set ----------------------------------------------------------------

// A count limited to +-spin_limit.
int osc_clamp_count(int count);
void trace_hide_set(int trace, int state);
// Offset and level take a clamped count; the result is the count the text shows.
int trace_offset_set(int trace, int count);
int trig_level_set(int count);
// Volts/div item (1-based) of a trace; the result is the offset text's spin step, 0
// when the item is not in the table (nothing changed).
int trace_set_vdiv(int trace, int item);
int vdiv_item_count();
void trig_edge_set(int state);

// Which trigger controls count for a source: the level only for a trace, the slope
// for a trace or the external input.
struct trigger_activity {
    bool level;
    bool edge;
};
trigger_activity trigger_controls_active(int source);
// The source list's items (core/encodings.h: trigger_source_items).
int trigger_item_count();
trigger_activity trig_source_set(int item);

// Sets the offset that brings the trace's last mean value to the zero line; *text
// gets the count the offset text shows. False (nothing changed) before the trace's
// first drawn capture.
bool find_zero(int trace, int* text);

// A Time/div item (1-based); false when the list does not offer it.
bool timediv_select(int item);

// The position text typed: moves the plot's x range at once and requests the
// position; returns it (0 for a text that is no number).
float position_typed(const char* text);
// One step of the position's spin box (inc +1 or -1) from the text; the plot follows
// at the next tick. Returns the new position.
float position_step(const char* text, int inc);

// The settings of the configuration groups (scope/controls.h) taken over as if entered.
struct osc_settings;
// Returns them as applied (offset and level counts clamped).
osc_settings osc_settings_apply(const osc_settings& s);

}  // namespace app
