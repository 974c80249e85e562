// What lasts for the whole process: the server address and its service-mode prefix.
#include <gtest/gtest.h>

#include "core/session.h"

using namespace app;

namespace {

TEST(Session, ServerAddressKeepsFifteenCharactersBehindTheRawPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"255.255.255.255.99", "255.255.255.255"},
        {"raw:255.255.255.255", "raw:255.255.255.255"},
        {"raw:255.255.255.255.99", "raw:255.255.255.255"},
        {"raw:", "raw:"},
        {"RAW:1.2.3.4", "RAW:1.2.3.4"},  // not the prefix: cut like any text
        {"", ""},
        // A cut never splits a character: the file, the labels and the log take UTF-8 only.
        {"192.168.100.2\u00E9x", "192.168.100.2\u00E9"},
        {"raw:192.168.100.2\uFEFF", "raw:192.168.100.2"},
        {"192.168.100.23\uFEFF", "192.168.100.23"},
    };
    for (auto [text, kept] : cases) {
        set_server_ip(text);
        EXPECT_STREQ(session().server_ip, kept) << text;
    }
    set_server_ip("127.0.0.1");
}

TEST(Session, ServiceModeIsThePrefixAlone) {
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"raw:127.0.0.1", true, "127.0.0.1"},
        {"127.0.0.1", false, "127.0.0.1"},
        {"RAW:127.0.0.1", false, "RAW:127.0.0.1"},
        {"raw:", true, ""},
        {"", false, ""},
    };
    for (auto [text, raw, address] : cases) {
        const server_text t = split_server_text(text);
        EXPECT_EQ(t.raw, raw) << text;
        EXPECT_STREQ(t.address, address) << text;
        unsigned char a[4];
        EXPECT_EQ(parse_server_address(text, a), std::string(address) == "127.0.0.1") << text;
    }
}

}  // namespace
