// The numbers the application stores and passes around, each with its names, its
// labels, its bounds and the one function that takes a stored value: the write-start
// mode, the recorder's state, the table mode, the trigger source and the fields of a
// channel's application flags. Nothing else in the application spells these numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

// ---- recording: write-start mode ("file"/"mode") -------------------------------------

// What starts an armed recording. The values are those of the configuration file.
enum class write_start_mode : int {
    manual = 1,       // the start marker the recorder asks for
    ext_rising = 2,   // the external sync input's rising edge
    ext_falling = 3,  // its falling edge
};
constexpr int WRITE_START_MODES = 3;
// "Write start" list items, in the order of the values.
extern const char* const write_start_labels[WRITE_START_MODES];
// Modes that wait for an edge of the rack's external sync input.
constexpr bool write_start_needs_sync(write_start_mode m) { return m != write_start_mode::manual; }
// The list's items on a rack with or without the sync input.
constexpr int write_start_items(bool ext_sync) { return ext_sync ? WRITE_START_MODES : 1; }
// Whether a ring event (the second word of an event pair) starts a recording armed in
// mode m.
bool write_starts_on(write_start_mode m, uint32_t event);
// A stored or chosen mode: a value outside the list falls back to Manual, which never
// waits for a start that cannot come.
write_start_mode write_start_mode_from(int value);
// The mode in force on a rack with or without the sync input: without it, an edge
// that never comes would keep every recording armed without a sample.
write_start_mode write_start_mode_for_rack(write_start_mode stored, bool ext_sync);

// ---- recording: state ------------------------------------------------------------------

enum class write_phase : int {
    idle = 0,
    armed = 1,    // file open, waiting for the start event
    writing = 2,
};

// ---- data table mode ("table"/"mode") ----------------------------------------------------

enum class table_mode_t : int {
    data = 1,  // mean values
    max = 2,   // the range's full scale
};
constexpr int TABLE_MODES = 2;
// "Table values" list items, in the order of the values.
extern const char* const table_mode_labels[TABLE_MODES];
// A stored or chosen mode: any value of 2 or more is max, anything below it data.
table_mode_t table_mode_from(int value);

// ---- oscilloscope trigger source ("osc_trigger"/"channel") -------------------------------

// The stored number: -1 automatic (free run), 0 .. trace_count - 1 a trace's level,
// trace_count the rack's external sync input.
enum class trigger_kind { automatic, trace, external };
constexpr int TRIGGER_AUTO = -1;
trigger_kind trigger_source_kind(int source, int trace_count);
// The source list: "auto", "Ch.1" .. "Ch.<trace_count>", then "Ext." where the rack has
// the input. Items count from 1.
int trigger_source_items(int trace_count, bool ext_present);
// The item's label into buf (size bytes); empty for an item outside the list.
void trigger_source_label(int item, int trace_count, char* buf, size_t size);
int trigger_source_of_item(int item);
int trigger_item_of_source(int source);
// A stored source the list does not show reads as automatic.
int trigger_source_from(int value, int trace_count, bool ext_present);

// ---- a channel's application flags (rack_channel.app_flags) ----------------------------

// Bits 0-2: the oscilloscope trace it is on, plus one (0: none); bit 4: saved to file.
// The library only copies them; recording files store them in the descriptor head.
constexpr uint16_t CHANNEL_TRACE_BITS = 0x0007;
constexpr uint16_t CHANNEL_SAVED = 0x0010;
constexpr bool channel_saved(uint16_t flags) { return (flags & CHANNEL_SAVED) != 0; }
constexpr uint16_t with_saved(uint16_t flags, bool saved) {
    return uint16_t(saved ? flags | CHANNEL_SAVED : flags & ~CHANNEL_SAVED);
}
// trace: 0 .. 6, or -1 for none.
constexpr uint16_t with_trace(uint16_t flags, int trace) {
    return uint16_t((flags & ~CHANNEL_TRACE_BITS) | uint16_t(trace < 0 ? 0 : (trace + 1) & CHANNEL_TRACE_BITS));
}

}  // namespace app
