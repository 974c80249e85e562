#include "sim_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "byte_order.h"

namespace sim_test {

namespace {

sockaddr_in make_addr(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

}  // namespace

client::~client() {
    close_tcp();
    if (udp >= 0) close(udp);
}

void client::close_tcp() {
    if (tcp >= 0) close(tcp);
    tcp = -1;
}

bool client::open(const std::string& address, int port, bool report) {
    return open_from(address, address, port, report);
}

bool client::open_from(const std::string& local_address, const std::string& address, int port, bool report) {
    tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = make_addr(local_address, 0);
    sockaddr_in server = make_addr(address, rack_sim::PORT);
    if (tcp < 0 || bind(tcp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(tcp, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        return false;
    udp = socket(AF_INET, SOCK_DGRAM, 0);
    int buf = 8 << 20;
    setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in u = make_addr(local_address, port);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) return false;
    socklen_t len = sizeof u;
    getsockname(udp, reinterpret_cast<sockaddr*>(&u), &len);
    udp_port = ntohs(u.sin_port);
    if (report) return write(0x20000u + static_cast<uint32_t>(udp_port)) == 0;
    return true;
}

bool client::send_request(uint32_t code, uint32_t length, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(8 + payload.size());
    byte_order::put_le32(out.data(), code);
    byte_order::put_le32(out.data() + 4, length);
    if (!payload.empty()) std::memcpy(out.data() + 8, payload.data(), payload.size());
    return send(tcp, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
}

size_t client::receive(uint8_t* buf, size_t n, int timeout_ms, bool* closed) {
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (closed) *closed = false;
    while (got < n) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{tcp, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        ssize_t r = recv(tcp, buf + got, n - got, 0);
        if (r <= 0) {
            if (closed) *closed = true;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

reply client::read(uint32_t address, uint32_t length, int timeout_ms) {
    reply r;
    if (!send_request(address, length)) return r;
    uint8_t h[8];
    size_t got = receive(h, 8, timeout_ms, &r.closed);
    if (got < 8) return r;
    r.header = true;
    r.status = static_cast<int32_t>(byte_order::get_le32(h));
    r.length = byte_order::get_le32(h + 4);
    r.data.resize(r.length);
    r.data.resize(receive(r.data.data(), r.length, timeout_ms, &r.closed));
    return r;
}

int32_t client::write(uint32_t target, const std::vector<uint8_t>& payload) {
    if (!send_request(0x10000u | target, static_cast<uint32_t>(payload.size()), payload)) return NO_REPLY;
    uint8_t h[8];
    if (receive(h, 8, 1000) < 8) return NO_REPLY;
    return static_cast<int32_t>(byte_order::get_le32(h));
}

int32_t client::write_regs(int reg, const std::vector<uint16_t>& words) {
    std::vector<uint8_t> p{static_cast<uint8_t>(reg)};
    for (uint16_t w : words) {
        p.resize(p.size() + 2);
        byte_order::put_be16(&p[p.size() - 2], w);
    }
    return write(0x42, p);
}

int32_t client::write_scan_list(int slot, const uint16_t words[32]) {
    std::vector<uint8_t> p{static_cast<uint8_t>(slot)};
    p.resize(65);
    for (int i = 0; i < 32; ++i) byte_order::put_be16(&p[1 + 2 * i], words[i]);
    return write(0x42, p);
}

int32_t client::set_run(bool on, uint16_t divisor) {
    return write_regs(8, {static_cast<uint16_t>(divisor | (on ? 0x8000 : 0))});
}

int client::receive_datagram(uint8_t* buf, size_t cap, int timeout_ms, std::string* from) {
    pollfd p{udp, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    sockaddr_in src{};
    socklen_t len = sizeof src;
    int n = static_cast<int>(recvfrom(udp, buf, cap, 0, reinterpret_cast<sockaddr*>(&src), &len));
    if (from) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
        *from = text;
    }
    return n;
}

bool start_server(rack_sim::server& srv, rack_sim::config cfg, const std::string& address) {
    cfg.address = address;
    std::string error;
    bool ok = srv.start(cfg, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

float le_f32(const uint8_t* p) {
    uint32_t u = byte_order::get_le32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

}  // namespace sim_test
