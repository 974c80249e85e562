// The channel settings dialog's logic, toolkit-free: which lines it shows for a module
// channel, their initial values, and what "Apply" does to the descriptor, the save marks
// and the oscilloscope traces. The widget (gtk/channel_dialog_widget.cpp) builds the
// lines in order, numbered PARAM0, PARAM1, ... as the dialog's format numbers them
// (separators and buttons left out), and hands their values back line by line.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace app {

constexpr int CHANNEL_DIALOG_MAX_PARAMS = 10;
constexpr int CHANNEL_DIALOG_MAX_OPTIONS = 4;

struct channel_dialog_layout {
    int slot = 0, channel = 0;
    std::string title;  // "%d-%d - tavo%d: %g kHz" of slot, channel, type, kHz
    // The lines' PARAM numbers, for the widget; -1 when the dialog does not show the line.
    int osc = -1, save = -1, channels = -1, options = -1, range = -1, potentiometer = -1, capacitance = -1,
        apply_all = -1;
    int option_count = 0;                   // PARAMs options .. options + option_count - 1
    std::vector<std::string> option_titles;  // "Sensor 1 power", "Disable light 1", ...
    std::vector<int> channel_counts;         // the "Channels" items: 1, 2, 4, ... up to max_channels
    std::vector<std::string> range_items;    // "±10 V", "5 V", ...
    int spin_min = 0, spin_max = 0;          // potentiometer or capacitance
    int param_count = 0;
};

// One line's value: a list item 1-based (0 for none), a toggle 0 or 1, the integer field
// as entered; and whether the control was active.
struct dialog_line {
    int value = 0;
    bool active = false;
};

// Every line's value, by name.
struct channel_dialog_values {
    dialog_line osc;       // "Oscilloscope"
    dialog_line save;      // "Save to file"
    dialog_line channels;  // "Channels": the item of the count
    std::array<dialog_line, CHANNEL_DIALOG_MAX_OPTIONS> options;  // the module's option toggles
    dialog_line range;     // "Range": the item of the range
    dialog_line spin;      // "Potentiometer" or "Capacitance"
    dialog_line apply_all;  // "Apply to all channels"
};

// The line a PARAM number stands for (the widget's numbering); null for none.
dialog_line* line_of_param(channel_dialog_values& v, const channel_dialog_layout& l, int param);

// The lines for the dialog opened on a module channel.
channel_dialog_layout channel_dialog_lines(int slot, int channel);
// What the controls show when the dialog opens.
channel_dialog_values channel_dialog_initial(const channel_dialog_layout& layout);
// "Apply": writes the new settings into the module's descriptor, has the library send
// them, and moves the traces so that every shown channel is scaled for its new range.
// A refused configuration is logged and leaves the save marks and traces as they were.
void channel_dialog_apply(const channel_dialog_layout& layout, const channel_dialog_values& values);

}  // namespace app
