// What a client sees when a run starts: when the first datagram leaves relative to
// the reply to the run-bit write, and where the stream comes from.
#include <chrono>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "sim_client.h"

using namespace rack_sim;
using sim_test::client;

namespace {

using ms = std::chrono::milliseconds;

constexpr uint16_t SLOWEST = 32767;  // divisor: 1465 frames per second
// At 0.005 times the slowest rate a frame datagram takes 4.4 s to fill, a packet 8.7 s:
// a datagram seen within the first seconds was sent before its frames were due.
constexpr double CRAWL = 0.005;

struct start_case {
    const char* name;
    config::stream_start_t when;
    bool packet_stream;
};

void PrintTo(const start_case& sc, std::ostream* os) { *os << sc.name; }

class StreamStart : public ::testing::TestWithParam<start_case> {};

TEST_P(StreamStart, FirstDatagramLeavesWhenAsked) {
    const start_case& sc = GetParam();
    const std::string address = "127.0.2." + std::to_string(1 + static_cast<int>(sc.when) * 2 + sc.packet_stream);
    config cfg;
    cfg.slots[0].type = 16;
    cfg.speed = CRAWL;
    cfg.stream_start = sc.when;
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, cfg, address));
    client c;
    ASSERT_TRUE(c.open(address));
    if (sc.packet_stream) {
        ASSERT_EQ(c.write(0x40000 + 0x01), 0);
    }

    // The run-bit write by hand, so that the datagram socket can be looked at the
    // moment the reply is in.
    const uint16_t reg8 = 0x8000 | SLOWEST;
    ASSERT_TRUE(c.send_request(0x10042, 3, {8, static_cast<uint8_t>(reg8 >> 8), static_cast<uint8_t>(reg8)}));
    uint8_t reply[8];
    ASSERT_EQ(c.receive(reply, 8, 2000), 8u);
    EXPECT_EQ(byte_order::get_le32(reply), 0u);
    uint8_t buf[2048];
    int first = c.receive_datagram(buf, sizeof buf, 0);
    if (sc.when == config::before_reply) {
        EXPECT_GT(first, 0) << "no datagram queued when the reply arrived";
    }
    if (sc.when == config::after_delay) {
        EXPECT_LT(first, 0);
        EXPECT_EQ(c.receive_datagram(buf, sizeof buf, 300), -1) << "sent before its frames were due";
        return;
    }
    if (first < 0) first = c.receive_datagram(buf, sizeof buf, 3000);
    ASSERT_GT(first, 0) << "no datagram at once";
    if (sc.packet_stream) {
        EXPECT_EQ(byte_order::get_be64(buf), 0u);
    } else {
        EXPECT_EQ(byte_order::get_le16(buf), 0xFFFF);
        EXPECT_EQ(byte_order::get_le16(buf + 2), 0) << "frame counter and scan position start at 0";
    }
    // Only the first datagram comes early: the next one waits for its frames.
    EXPECT_EQ(c.receive_datagram(buf, sizeof buf, 300), -1);
    EXPECT_EQ(srv.get_counters().runs, 1u);
}

const start_case start_cases[] = {
    {"DelayedFrameStream", config::after_delay, false},
    {"DelayedPacketStream", config::after_delay, true},
    {"AtOnceFrameStream", config::at_once, false},
    {"AtOncePacketStream", config::at_once, true},
    {"BeforeReplyFrameStream", config::before_reply, false},
    {"BeforeReplyPacketStream", config::before_reply, true},
};

INSTANTIATE_TEST_SUITE_P(RackSim, StreamStart, ::testing::ValuesIn(start_cases),
                         [](const ::testing::TestParamInfo<start_case>& info) { return info.param.name; });

// A client that accepts the stream only from its control peer must find every
// datagram sent from the server's own address, whatever address the client uses.
TEST(RackSimStream, DatagramsComeFromTheServerAddress) {
    struct source_case {
        const char* what;
        const char* server, *client;
        bool packet_stream;
    } cases[] = {
        {"frame stream", "127.0.2.20", "127.0.2.21", false},
        {"packet stream", "127.0.2.22", "127.0.2.23", true},
    };
    for (const source_case& sc : cases) {
        SCOPED_TRACE(sc.what);
        config cfg;
        cfg.slots[0].type = 16;
        cfg.frames_per_run = 4 * 64;
        server srv;
        ASSERT_TRUE(sim_test::start_server(srv, cfg, sc.server));
        client c;
        ASSERT_TRUE(c.open_from(sc.client, sc.server));
        if (sc.packet_stream) {
        ASSERT_EQ(c.write(0x40000 + 0x01), 0);
    }
        ASSERT_EQ(c.set_run(true, 480), 0);
        uint8_t buf[2048];
        int received = 0;
        std::string from;
        while (c.receive_datagram(buf, sizeof buf, 500, &from) > 0) {
            ++received;
            EXPECT_EQ(from, sc.server);
        }
        EXPECT_EQ(received, sc.packet_stream ? 4 : 8);
    }
}

}  // namespace
