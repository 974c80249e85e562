// A bare control/stream client for talking to the simulator in its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rack_sim.h"

namespace sim_test {

constexpr int32_t NO_REPLY = INT32_MIN;

struct reply {
    bool header = false;  // all 8 header bytes arrived
    int32_t status = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
    bool closed = false;  // the server closed the connection
};

struct client {
    int tcp = -1, udp = -1;
    int udp_port = 0;
    ~client();

    // Connects from `address` itself so the stream comes back to it, and binds the
    // stream socket there (udp_port 0: ephemeral), reporting its port when asked.
    bool open(const std::string& address, int udp_port = 0, bool report = true);
    // The same from another local address `local`: the stream then goes there.
    bool open_from(const std::string& local, const std::string& address, int udp_port = 0, bool report = true);
    void close_tcp();

    bool send_request(uint32_t code, uint32_t length, const std::vector<uint8_t>& payload = {});
    // Receives up to n bytes within timeout_ms; sets *closed on end of stream.
    size_t receive(uint8_t* buf, size_t n, int timeout_ms, bool* closed = nullptr);
    reply read(uint32_t address, uint32_t length, int timeout_ms = 1000);
    int32_t write(uint32_t target, const std::vector<uint8_t>& payload = {});
    int32_t write_regs(int reg, const std::vector<uint16_t>& words);
    int32_t write_scan_list(int slot, const uint16_t words[32]);
    int32_t set_run(bool on, uint16_t divisor);
    // One datagram, or -1 after timeout_ms; *from: its source address.
    int receive_datagram(uint8_t* buf, size_t cap, int timeout_ms, std::string* from = nullptr);
};

// A server on `address` with `cfg`; fails the test when it cannot start.
bool start_server(rack_sim::server& srv, rack_sim::config cfg, const std::string& address);

float le_f32(const uint8_t* p);

}  // namespace sim_test
