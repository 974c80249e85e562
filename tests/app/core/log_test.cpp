// The log as the toolkit-free code sees it: messages, and those logged before the log
// exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/log.h"
#include "fake_parts.h"

using namespace app;

namespace {

// A 40,000-byte message arrives as one entry, cut to its first 32,766 bytes.
TEST(Log, LongMessagesAreCut) {
    fake::reset_app();
    std::string big(40000, 'x');
    log_printf("%s", big.c_str());
    ASSERT_EQ(fake::calls.log.size(), 1u);
    EXPECT_EQ(fake::calls.log[0], std::string(32766, 'x'));
}

// Builds "x" followed by count two-byte "é" characters, 1 + 2·count bytes in all.
std::string x_then_e_acute(int count) {
    std::string s = "x";
    for (int i = 0; i < count; ++i) s.append("\u00E9");
    return s;
}

// The log takes UTF-8 alone: other bytes become U+FFFD, the rest of the message stays.
TEST(Log, BytesThatAreNotUtf8AreReplaced) {
    // For 20,000 characters the message has 40,001 bytes. The cut keeps "x" and 16,382 whole
    // characters (32,765 bytes) plus the first byte of the next one, and that lone byte is shown
    // as U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"s/n \xFF\xFF\xFF", "s/n \uFFFD\uFFFD\uFFFD"},
        {"Caf\xE9 ok", "Caf\uFFFD ok"},
        {"caf\u00E9", "caf\u00E9"},
        // The cut at 32,766 bytes falls inside a two-byte character.
        {x_then_e_acute(20000), x_then_e_acute(16382).append("\uFFFD")},
    };
    for (const auto& [message, shown] : cases) {
        fake::reset_app();
        log_printf("%s", message.c_str());
        ASSERT_EQ(fake::calls.log.size(), 1u);
        EXPECT_TRUE(fake::calls.log[0] == shown) << fake::calls.log[0].substr(0, 40);
    }
}

// With no log_append the messages are kept. Once it is set, a new message goes straight to the
// log, and log_show_pending then adds the kept ones in order. A second call adds nothing.
TEST(Log, MessagesBeforeTheLogExistsAreShownOnceItDoes) {
    fake::reset_app();
    shell.log_append = nullptr;
    log_printf("Slot %d: first", 1);
    log_printf("second");
    log_show_pending();  // still no log: kept
    EXPECT_TRUE(fake::calls.log.empty());
    shell.log_append = [](const char* text) { fake::calls.log.push_back(text); };
    log_printf("device listing");
    log_show_pending();
    log_show_pending();  // shown once
    EXPECT_EQ(fake::calls.log, (std::vector<std::string>{"device listing", "Slot 1: first", "second"}));
}

// Only the newest kept messages survive, so the log ends at "999" and its first entry is 1000
// minus the count shown, an unbroken run.
TEST(Log, MessagesKeptWithoutALogAreBoundedToTheNewest) {
    fake::reset_app();
    shell.log_append = nullptr;
    for (int i = 0; i < 1000; ++i) log_printf("%d", i);
    shell.log_append = [](const char* text) { fake::calls.log.push_back(text); };
    log_show_pending();
    ASSERT_FALSE(fake::calls.log.empty());
    EXPECT_LT(fake::calls.log.size(), 1000u);
    EXPECT_EQ(fake::calls.log.back(), "999");
    EXPECT_EQ(std::stoi(fake::calls.log.front()), 1000 - int(fake::calls.log.size()));
}

// log_drop_pending discards what was kept, so showing afterwards adds nothing.
TEST(Log, ANewRunDropsWhatAnOldOneKept) {
    fake::reset_app();
    shell.log_append = nullptr;
    log_printf("from the last run");
    log_drop_pending();
    shell.log_append = [](const char* text) { fake::calls.log.push_back(text); };
    log_show_pending();
    EXPECT_TRUE(fake::calls.log.empty());
}

}  // namespace
