// The oscilloscope's records and shared state: what its controls edit, what its data
// path works on, and what the spectrum view reads. Toolkit-free; the widgets the data
// path touches are reached through osc_widgets.h.
#pragma once

#include <cstdint>

#include "views/views.h"

namespace app {

constexpr int OSC_MAX_TRACES = 4;
constexpr int OSC_TRACE_POINTS = 2000;  // points of every trace dataset
constexpr double OSC_PARKED_X = 2e9;    // x of a point that is not to be seen

// Trace colours, shared by the data table, the oscilloscope and the spectrum view.
extern const uint32_t trace_colors[OSC_MAX_TRACES];

constexpr uint8_t TRACE_ATTACHED = 0x01;
constexpr uint8_t TRACE_HIDDEN = 0x02;
constexpr uint8_t TRACE_COMPLETE = 0x04;  // acquisition records only

// One trace. osc_live holds what the controls and osc_set_trace chose; osc_acq is the
// data path's copy, telling with which settings the plotted points were drawn.
struct osc_trace {
    uint8_t flags;
    uint32_t head;  // next write in ring, masked
    uint32_t tail;  // oldest sample held, masked
    int32_t capture_len;
    uint32_t mean_code;  // mean raw code of the last drawn capture
    int32_t slot;        // -1 for none
    int32_t channel;     // -1 for none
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

extern osc_trace osc_live[OSC_MAX_TRACES];
extern osc_trace osc_acq[OSC_MAX_TRACES];

// What the spectrum view installs; an empty hook is skipped.
struct spectrum_hooks_t {
    void (*add_sample)(int trace, uint32_t code, double time);  // per sample, before the capture logic
    void (*set_trace)(int trace);                               // after osc_set_trace with a rate
    void (*tick)();                                             // last thing of osc_tick
    void (*stream_break)();  // the stream broke off in time: partly filled blocks start afresh
};
extern spectrum_hooks_t spectrum_hooks;

// One time/div step; the table ends with a row whose label is null.
struct timediv_step {
    const char* label;  // UTF-8
    int32_t ns;
};
extern const timediv_step timediv_steps[];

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
    int new_capture;  // a capture was drawn; cleared by the spectrum view
    int font_size;
    int size_fudge;
    int text_size;
    int pos_size;
};
extern osc_state_t osc_state;

struct trigger_state_t {
    int source;  // -1 auto, a trace, or trace_count for the external input
    int edge;    // 0 rising, nonzero falling
    double level;
    int64_t threshold;  // the level as a raw code of the source trace
    int applied_source;
    double applied_level;
    double time;  // of the last trigger, 0 = none
    int fired;
    int ext_pending;
};
extern trigger_state_t trigger_state;

}  // namespace app
