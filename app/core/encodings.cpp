/*
 * Converts the numbers stored in the configuration into the application's modes and back, sending
 * out-of-range values to a default that cannot stall anything, and builds the trigger source list.
 * List items and stored trigger sources differ by two: item 1 is automatic (source -1), item 2 is
 * trace 0, and item trace_count + 2 is the external input.
 */
#include "core/encodings.h"

#include <cstdio>

#include "rack.h"

namespace app {

const char* const write_start_labels[WRITE_START_MODES] = {"Manual", "Ext. sync, rising edge",
                                                           "Ext. sync, falling edge"};

bool write_starts_on(write_start_mode m, uint32_t event) {
    switch (m) {
        case write_start_mode::manual:
            return event == EVENT_START_MARKER;
        case write_start_mode::ext_rising:
            // 0x10000 reports the input going to 0 at the rack: the sync signal's rising edge.
            return event == EVENT_EXT_LOW;
        case write_start_mode::ext_falling:
            return event == EVENT_EXT_HIGH;
    }
    return false;  // a mode outside the list never starts
}

write_start_mode write_start_mode_from(int value) {
    // Only 1 to 3 pass: 0 or 4 gives manual, 2 gives ext_rising.
    return value >= 1 && value <= WRITE_START_MODES ? write_start_mode(value) : write_start_mode::manual;
}

write_start_mode write_start_mode_for_rack(write_start_mode stored, bool ext_sync) {
    // For example, ext_falling stored on a rack without the sync input runs as manual; the stored
    // value itself is left alone.
    return write_start_needs_sync(stored) && !ext_sync ? write_start_mode::manual : stored;
}

const char* const table_mode_labels[TABLE_MODES] = {"data", "max"};

// 0 and negative values give data; 5 gives max.
table_mode_t table_mode_from(int value) { return value >= 2 ? table_mode_t::max : table_mode_t::data; }

trigger_kind trigger_source_kind(int source, int trace_count) {
    if (source >= 0 && source < trace_count) return trigger_kind::trace;
    // This does not check whether the rack has the input: with trace_count 4, source 4 is external
    // either way.
    if (source == trace_count && source >= 0) return trigger_kind::external;
    return trigger_kind::automatic;
}

int trigger_source_items(int trace_count, bool ext_present) { return trace_count + 1 + (ext_present ? 1 : 0); }

void trigger_source_label(int item, int trace_count, char* buf, size_t size) {
    if (size == 0) return;
    buf[0] = '\0';
    // The bound admits the external item even on a rack without it; trigger_source_items gives the
    // shown count.
    if (item < 1 || item > trace_count + 2) return;
    switch (trigger_source_kind(trigger_source_of_item(item), trace_count)) {
        case trigger_kind::automatic:
            std::snprintf(buf, size, "auto");
            break;
        case trigger_kind::trace:
            // Labels count from 1: with trace_count 4, item 2 is source 0 and reads "Ch.1".
            std::snprintf(buf, size, "Ch.%d", item - 1);
            break;
        case trigger_kind::external:
            std::snprintf(buf, size, "Ext.");
            break;
    }
}

int trigger_source_of_item(int item) { return item - 2; }
int trigger_item_of_source(int source) { return source + 2; }

int trigger_source_from(int value, int trace_count, bool ext_present) {
    // With trace_count 4 and no input: 4 gives -1, 3 stays 3, and -2 gives -1.
    if (value < TRIGGER_AUTO || value > trace_count || (value == trace_count && !ext_present)) return TRIGGER_AUTO;
    return value;
}

}  // namespace app
