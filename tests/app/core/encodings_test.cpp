// The stored numbers and what a stored value outside the list reads as.
#include <gtest/gtest.h>

#include <string>

#include "core/encodings.h"
#include "rack.h"

using namespace app;

namespace {

// Only stored values 1 to 3 name a mode, and every other value, such as 0, 4 or -7, reads as
// manual.
TEST(Encodings, WriteStartModes) {
    const struct {
        int stored;
        write_start_mode mode;
        uint32_t event;
    } cases[] = {
        {1, write_start_mode::manual, EVENT_START_MARKER},
        {2, write_start_mode::ext_rising, EVENT_EXT_LOW},  // the input going to 0 at the rack
        {3, write_start_mode::ext_falling, EVENT_EXT_HIGH},
        {0, write_start_mode::manual, EVENT_START_MARKER},
        {4, write_start_mode::manual, EVENT_START_MARKER},
        {-7, write_start_mode::manual, EVENT_START_MARKER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_start_mode_from(c.stored), c.mode) << c.stored;
        // Each mode starts on exactly one of these events, and 0x30000 is one that no mode starts
        // on.
        for (uint32_t e : {EVENT_START_MARKER, EVENT_EXT_LOW, EVENT_EXT_HIGH, 0x30000u})
            EXPECT_EQ(write_starts_on(write_start_mode_from(c.stored), e), e == c.event) << c.stored << " " << e;
    }
    // Without the sync input nothing waits for an edge; the stored mode is not lost.
    EXPECT_EQ(write_start_mode_for_rack(write_start_mode::ext_falling, false), write_start_mode::manual);
    EXPECT_EQ(write_start_mode_for_rack(write_start_mode::ext_falling, true), write_start_mode::ext_falling);
    // The list offers only Manual without the sync input, and all three modes with it.
    EXPECT_EQ(write_start_items(false), 1);
    EXPECT_EQ(write_start_items(true), 3);
    EXPECT_STREQ(write_start_labels[0], "Manual");
    EXPECT_STREQ(write_start_labels[2], "Ext. sync, falling edge");
}

TEST(Encodings, TableModes) {
    // Stored 1 or below reads as data, and 2 or above as max.
    const std::pair<int, table_mode_t> cases[] = {
        {1, table_mode_t::data}, {2, table_mode_t::max},  {3, table_mode_t::max},
        {99, table_mode_t::max}, {0, table_mode_t::data}, {-1, table_mode_t::data}};
    for (auto [stored, mode] : cases) EXPECT_EQ(table_mode_from(stored), mode) << stored;
}

TEST(Encodings, TriggerSources) {
    const struct {
        int source, trace_count;
        bool ext;
        trigger_kind kind;
        int stored_reads;
    } cases[] = {
        {-1, 4, false, trigger_kind::automatic, -1}, {0, 4, false, trigger_kind::trace, 0},
        {3, 4, false, trigger_kind::trace, 3},       {4, 4, true, trigger_kind::external, 4},
        {4, 4, false, trigger_kind::external, -1},   {5, 4, true, trigger_kind::automatic, -1},
        {-2, 4, true, trigger_kind::automatic, -1},  {0, 0, true, trigger_kind::external, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trigger_source_kind(c.source, c.trace_count), c.kind) << c.source;
        EXPECT_EQ(trigger_source_from(c.source, c.trace_count, c.ext), c.stored_reads) << c.source << c.ext;
    }
    EXPECT_EQ(trigger_source_items(4, false), 5);
    EXPECT_EQ(trigger_source_items(4, true), 6);
    // With 4 traces, item 1 is auto, items 2 to 5 are the channels and item 6 is external. Items 0
    // and 7 lie outside the list and give an empty label.
    const char* labels[] = {"", "auto", "Ch.1", "Ch.2", "Ch.3", "Ch.4", "Ext.", ""};
    for (int item = 0; item <= 7; ++item) {
        char buf[16];
        trigger_source_label(item, 4, buf, sizeof buf);
        EXPECT_STREQ(buf, labels[item]) << item;
        // Every item in the list maps to a source and back to itself.
        if (item >= 1 && item <= 6) {
            EXPECT_EQ(trigger_item_of_source(trigger_source_of_item(item)), item);
        }
    }
}

TEST(Encodings, ChannelFlags) {
    // The low bits hold the trace plus one, with 0 for none, so trace 2 gives 0x13 and -1 clears
    // them. Bit 0x10 marks the channel saved.
    EXPECT_EQ(with_trace(0x10, 2), 0x13);
    EXPECT_EQ(with_trace(0x17, -1), 0x10);
    EXPECT_EQ(with_saved(0x03, true), 0x13);
    EXPECT_EQ(with_saved(0x13, false), 0x03);
    EXPECT_TRUE(channel_saved(0x10));
    EXPECT_FALSE(channel_saved(0x07));
}

}  // namespace
