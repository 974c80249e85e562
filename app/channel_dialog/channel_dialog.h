// The channel settings dialog's logic, toolkit-free: which lines it shows for a module
// channel (numbered PARAM0, PARAM1, ... in order, separators and buttons left out), their
// initial values, and what "Apply" does to the descriptor, the save marks and the
// oscilloscope traces. The widget (channel_dialog_widget.cpp) builds the lines and
// hands their values back by number.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace app {

constexpr int CHANNEL_DIALOG_MAX_PARAMS = 10;

struct channel_dialog_layout {
    int slot = 0, channel = 0;
    std::string title;  // "%d-%d - tavo%d: %g kHz" of slot, channel, type, kHz
    // PARAM numbers; -1 when the dialog does not show the line.
    int osc = -1, save = -1, channels = -1, options = -1, range = -1, potentiometer = -1, capacitance = -1,
        apply_all = -1;
    int option_count = 0;                   // PARAMs options .. options + option_count - 1
    std::vector<std::string> option_titles;  // "Sensor 1 power", "Disable light 1", ...
    std::vector<int> channel_counts;         // the "Channels" items: 1, 2, 4, ... up to max_channels
    std::vector<std::string> range_items;    // "±10 V", "5 V", ...
    int spin_min = 0, spin_max = 0;          // potentiometer or capacitance
    int param_count = 0;
};

// One value per PARAM number: list items 1-based (0 for none), toggles 0 or 1, the
// integer field as entered; and whether the control was active.
struct channel_dialog_values {
    std::array<int, CHANNEL_DIALOG_MAX_PARAMS> value{};
    std::array<bool, CHANNEL_DIALOG_MAX_PARAMS> active{};
};

// The lines for the dialog opened on a module channel.
channel_dialog_layout channel_dialog_lines(int slot, int channel);
// What the controls show when the dialog opens.
channel_dialog_values channel_dialog_initial(const channel_dialog_layout& layout);
// "Apply": writes the new settings into the module's descriptor, has the library send
// them, and moves the traces so that every shown channel is scaled for its new range.
// A refused configuration is logged and leaves the save marks and traces as they were.
void channel_dialog_apply(const channel_dialog_layout& layout, const channel_dialog_values& values);

}  // namespace app
