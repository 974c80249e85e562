// Stream port selection. These tests hold the rack's UDP ports, so they run alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sim_fixture.h"

using namespace rack_internal;

namespace {

// Binds UDP ports [first, last] of any local address; closed on destruction. A port
// another program holds already is as taken for the library, so it is no failure.
struct held_ports {
    std::vector<int> fds;
    held_ports(int first, int last) {
        for (int port = first; port <= last; ++port) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(uint16_t(port));
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                EXPECT_EQ(errno, EADDRINUSE) << "port " << port;
                close(fd);
                continue;
            }
            fds.push_back(fd);
        }
    }
    ~held_ports() {
        for (int fd : fds) close(fd);
    }
};

// The first stream port from `from` on that nobody holds: where the library will bind.
int first_free_port(int from) {
    for (int port = from; port < RACK_PORT + 64; ++port) {
        held_ports probe(port, port);
        if (!probe.fds.empty()) return port;
    }
    return 0;
}

struct ports : sim_fixture {
    std::vector<uint32_t> storage = std::vector<uint32_t>(16);
    char ident[IDENT_LEN];
    int hw = 0;
    int connect(const std::string& address) {
        return server_connect(storage.data(), 16, address.c_str(), &hw, ident, IDENT_LEN);
    }
    void TearDown() override {
        server_disconnect();
        sim_fixture::TearDown();
    }
};

TEST_F(ports, taken_port_moves_the_stream_to_the_next_and_reports_it) {
    held_ports taken(3666, 3666);
    const int port = first_free_port(3667);  // 3667 unless another program holds it
    start_sim("127.0.0.40");
    ASSERT_EQ(connect("127.0.0.40"), 0) << rack_error;
    std::vector<rack_sim::request_record> reqs = sim.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code, 0x30000u + uint32_t(port));
    EXPECT_EQ(reqs[0].length, 0u);
    EXPECT_EQ(reqs[1].code, 0x42u);  // the identification read comes after the report
    EXPECT_EQ(sim.get_counters().udp_port, port);
}

TEST_F(ports, all_ports_taken) {
    held_ports taken(3666, 3729);
    start_sim("127.0.0.41");
    EXPECT_EQ(connect("127.0.0.41"), -3);
    EXPECT_STREQ(rack_error, "bind: Address already in use");
    EXPECT_EQ(connection.udp_fd, -1);
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(ports, refused_port_report) {
    held_ports taken(3666, 3666);
    rack_sim::ctrl_fault f;
    f.code = 0x30000 + uint32_t(first_free_port(3667));
    f.status = int32_t(0xFFFD0000);
    cfg.faults.ctrl = {f};
    start_sim("127.0.0.42");
    EXPECT_EQ(connect("127.0.0.42"), -3);
    EXPECT_STREQ(rack_error, "Failed to change UDP port: -3");
    EXPECT_EQ(connection.udp_fd, -1);
}

TEST_F(ports, samples_arrive_on_the_reported_port) {
    held_ports taken(3666, 3668);
    const int port = first_free_port(3669);
    cfg.hw = 3;
    cfg.slots[0] = module_spec(17);
    start_sim("127.0.0.43");
    ASSERT_NE(init("127.0.0.43"), nullptr) << rack_error;
    ASSERT_EQ(rack_start(), 0);
    for (int i = 0; i < 200 && rack_get_write_pos() == 0; ++i) usleep(5000);
    EXPECT_GT(rack_get_write_pos(), 0u);
    EXPECT_EQ(sim.get_counters().udp_port, port);
}

}  // namespace
