// The oscilloscope's control logic that keeps no state of its own: capture ring sizes,
// the Time/div range, the edge images, what the texts accept, and the configuration
// groups "osc_trigger", "osc_time" and "osc_channel_%d". What a control sets is in
// scope.h. The view (scope/gtk/scope_view.h) wires its widgets to both.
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

// 20 x 20 trigger-edge images as palette indices, row by row: 0 (black) where the
// step is drawn, 1 (background) elsewhere; the rising edge, or mirrored top to bottom.
constexpr int EDGE_ICON_SIZE = 20;
extern const uint32_t edge_icon_bits[EDGE_ICON_SIZE];
void osc_edge_pixels(bool falling, uint8_t out[EDGE_ICON_SIZE * EDGE_ICON_SIZE]);

// ---- controls ---------------------------------------------------------------------------

// An offset or level text read as a count: its leading integer, 0 when it has none.
int osc_text_count(const char* text);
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
    // What the file holds: the external input also on a rack without it, where
    // trigger_channel is automatic.
    int stored_trigger_channel;
    int level;            // count
    int edge;
    int timediv;  // item
    double timepos;
    osc_channel_settings channels[OSC_MAX_TRACES];
};
// The stored settings; a value outside what the controls offer reads as the key's
// default. Needs osc_setup (trace count, step lists) first.
osc_settings osc_config_read(const config_store* c);
// Writes the groups; the counts and items are what the controls show.
struct osc_control_values {
    int level;
    int attenuation[OSC_MAX_TRACES];
    int offset[OSC_MAX_TRACES];
};
void osc_config_write(config_store* c, const osc_control_values& shown);

}  // namespace app
