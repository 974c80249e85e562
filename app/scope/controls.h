// The oscilloscope's settings without the toolkit: the view's set-up (capture rings,
// step lists, plot datasets), what each control does to the records, and the
// configuration groups "osc_trigger", "osc_time" and "osc_channel_%d". The view
// (osc_view.h) wires its widgets to these; tests call them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/config.h"
#include "scope/scope.h"

namespace app {

// ---- set-up -----------------------------------------------------------------------------

// Words N of one trace's capture ring for traces of up to `rate` Hz: the smallest power
// of two, at least 1024, whose N - 1 slots hold a capture of 2 * half_window seconds.
uint32_t osc_ring_words(double rate, double half_window);
// A rack's highest rate comes truncated to whole hertz, while a trace's own rate (base
// clock over divisor and channel count) can lie up to a fraction of a hertz above it:
// the rings are sized for max_rate plus this.
constexpr double OSC_RATE_ALLOWANCE = 1.0;

// The Time/div list for a rack: item 1 is row `first` of timediv_steps; `count` items
// down to the shortest step not below the sample period (every step without a rate).
struct timediv_range {
    int first;
    int count;
};
timediv_range osc_timediv_range(double max_rate, double half_window);

// The view's state before its widgets: trace count, step table, spin limit, lamp
// ticks, Time/div range, capture rings, and the plot's datasets. False (nothing
// allocated) when trace_count is above 4 or the rings cannot be mapped.
bool osc_setup(int trace_count, double max_rate, int tick_ms, const vdiv_step* vdiv_table, double unit_step,
               double half_window);
// Gives the capture rings back; no trace takes samples into them afterwards.
void osc_release();
// The rings' one mapping (null when none), and its size.
const uint32_t* osc_rings_block();
size_t osc_rings_bytes();

// 20 x 20 trigger-edge images as palette indices, row by row: 0 (black) where the
// step is drawn, 1 (background) elsewhere; the rising edge, or mirrored top to bottom.
constexpr int EDGE_ICON_SIZE = 20;
extern const uint32_t edge_icon_bits[EDGE_ICON_SIZE];
void osc_edge_pixels(bool falling, uint8_t out[EDGE_ICON_SIZE * EDGE_ICON_SIZE]);

// ---- controls ---------------------------------------------------------------------------

// An offset or level text read as a count: its leading integer, 0 when it has none.
int osc_text_count(const char* text);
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
// Item 1 "auto", 2 .. trace_count + 1 the traces, then "Ext." when present.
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
// What the position text accepts while typed: a decimal number between -10 and 10, or
// the start of one.
bool position_text_allowed(const std::string& text);
// The text shown for a position.
std::string position_text(float p);

// ---- configuration ----------------------------------------------------------------------

struct osc_channel_settings {
    int hidden;
    int attenuation;  // volts/div item
    int offset;       // count
    int module;       // source slot, -1 for none
    int channel;      // source channel, -1 for none
};
struct osc_settings {
    int trigger_channel;  // -1 auto, a trace, trace_count the external input
    int level;            // count
    int edge;
    int timediv;  // item
    double timepos;
    osc_channel_settings channels[OSC_MAX_TRACES];
};
// The stored settings; a value outside what the controls offer reads as the key's
// default. Needs osc_setup (trace count, step lists) first.
osc_settings osc_config_read(const config_store* c);
// Takes the settings over into the records as if entered; returns them as applied
// (offset and level counts clamped).
osc_settings osc_settings_apply(const osc_settings& s);
// Writes the groups; the counts and items are what the controls show.
struct osc_control_values {
    int level;
    int attenuation[OSC_MAX_TRACES];
    int offset[OSC_MAX_TRACES];
};
void osc_config_write(config_store* c, const osc_control_values& shown);

}  // namespace app
