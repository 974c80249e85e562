// The stream port a client gets without reporting one. The test needs UDP port 3666,
// which every library test binds on all addresses: it runs alone.
#include <gtest/gtest.h>

#include "sim_client.h"

using namespace rack_sim;
using sim_test::client;

namespace {

constexpr uint16_t DIVISOR = 480;

TEST(RackSimStream, WithoutPortReportTheStreamGoesTo3666) {
    config cfg;
    cfg.slots[0].type = 16;
    cfg.frames_per_run = 64;
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, cfg, "127.0.10.25"));
    client c;
    if (!c.open("127.0.10.25", 3666, false))
        GTEST_SKIP() << "UDP port 3666 is held by another program";
    ASSERT_EQ(c.set_run(true, DIVISOR), 0);
    uint8_t buf[2048];
    EXPECT_EQ(c.receive_datagram(buf, sizeof buf, 1000), 640);
    EXPECT_EQ(c.receive_datagram(buf, sizeof buf, 1000), 640);
}

}  // namespace
