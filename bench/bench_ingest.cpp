// Ingest headroom: the highest rack_sim speed factor (packet stream, eight 16-channel
// modules at divisor 48, i.e. 1 M frames/s and 8 M samples/s at factor 1) at which
// the library loses nothing over 10 s, beside the highest at which a plain receive
// loop that only counts datagrams loses nothing: the machine's own limit. The packets
// lost at factor 1, the rack's highest rate, are printed for both: the library must
// lose none there.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "rack_internal.h"
#include "rack_sim.h"

using namespace rack_internal;

namespace {

constexpr double SECONDS = 10.0;
const double speeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 24, 32};

rack_sim::config rack_at(double speed, const char* address) {
    rack_sim::config cfg;
    cfg.address = address;
    cfg.hw = 3;
    for (int s = 0; s < 8; ++s) cfg.slots[s].type = 17;
    cfg.speed = speed;
    cfg.replay = true;  // the simulator must outrun the receiver
    return cfg;
}

struct trial {
    bool lossless;
    double packets_per_s;  // data packets the simulator managed to send
    uint64_t lost;         // data packets sent but not received
};

trial library_trial(double speed) {
    rack_sim::server sim;
    std::string err;
    if (!sim.start(rack_at(speed, "127.0.0.200"), &err)) {
        fprintf(stderr, "%s\n", err.c_str());
        return {false, 0, 0};
    }
    const int entries = 1 << 23;
    ring_entry* ring = rack_init(entries, "127.0.0.200");
    if (!ring) {
        fprintf(stderr, "%s\n", rack_error);
        return {false, 0, 0};
    }
    uint32_t read = rack_get_write_pos();
    uint64_t sink = 0;
    rack_start();
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(SECONDS);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(75));  // the application's tick
        uint32_t pos = rack_get_write_pos();
        for (; read != pos; read = (read + 1) & (entries - 1)) sink += ring[read];
    }
    rack_stop();
    benchmark::DoNotOptimize(sink);
    rack_stats st;
    rack_get_stats(&st);
    rack_sim::counters c = sim.get_counters();
    rack_close();
    sim.stop();
    uint64_t lost = st.packets < c.data_packets ? c.data_packets - st.packets + st.lost : st.lost;
    return {st.lost == 0 && st.reordered == 0 && st.packets == c.data_packets, double(c.data_packets) / SECONDS, lost};
}

// A bare client: the control exchanges the stream needs, then a loop that only counts.
struct bare_client {
    int tcp = -1, udp = -1;

    bool exchange(uint32_t code, const uint8_t* payload, uint32_t len) {
        uint8_t h[8];
        std::memcpy(h, &code, 4);
        std::memcpy(h + 4, &len, 4);
        if (send(tcp, h, 8, MSG_NOSIGNAL) != 8) return false;
        if (len && send(tcp, payload, len, MSG_NOSIGNAL) != ssize_t(len)) return false;
        if (recv(tcp, h, 8, MSG_WAITALL) != 8) return false;
        int32_t status;
        std::memcpy(&status, h, 4);
        return status >= 0;
    }
    bool reg8(uint16_t word0) {
        const uint8_t p[3] = {8, uint8_t(word0 >> 8), uint8_t(word0)};
        return exchange(0x10042, p, 3);
    }
    bool open(const char* address) {
        tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(RACK_PORT);
        inet_pton(AF_INET, address, &a.sin_addr);
        if (connect(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        udp = socket(AF_INET, SOCK_DGRAM, 0);
        int port = RACK_PORT;
        for (; port < RACK_PORT + 64; ++port) {
            sockaddr_in l{};
            l.sin_family = AF_INET;
            l.sin_port = htons(uint16_t(port));
            if (bind(udp, reinterpret_cast<sockaddr*>(&l), sizeof l) == 0) break;
        }
        if (port != RACK_PORT && !exchange(0x30000 + uint32_t(port), nullptr, 0)) return false;
        timeval tv{0, 10000};
        setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int buf = 1048576, more = UDP_BUFFER_PREFERRED;  // the library's buffer
        setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        setsockopt(udp, SOL_SOCKET, SO_RCVBUFFORCE, &more, sizeof more);
        const uint8_t reg9[17] = {9, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2};
        return reg8(48) && exchange(0x10042, reg9, 17) && exchange(0x50000 | 0xFF, nullptr, 0);
    }
    ~bare_client() {
        if (udp >= 0) close(udp);
        if (tcp >= 0) close(tcp);
    }
};

trial plain_trial(double speed) {
    rack_sim::server sim;
    std::string err;
    if (!sim.start(rack_at(speed, "127.0.0.201"), &err)) return {false, 0, 0};
    bare_client client;
    if (!client.open("127.0.0.201")) return {false, 0, 0};
    client.reg8(0x8000 | 48);
    uint64_t received = 0;
    uint8_t buf[PACKET_DATAGRAM_MAX];
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(SECONDS);
    while (std::chrono::steady_clock::now() < end)
        if (recv(client.udp, buf, sizeof buf, 0) > 0) ++received;
    client.reg8(48);
    for (;;) {  // what is still queued
        if (recv(client.udp, buf, sizeof buf, 0) <= 0) break;
        ++received;
    }
    rack_sim::counters c = sim.get_counters();
    sim.stop();
    uint64_t wanted = c.data_packets + c.stats_packets;
    return {received == wanted, double(c.data_packets) / SECONDS, received < wanted ? wanted - received : 0};
}

void headroom(benchmark::State& state, trial (*run)(double)) {
    for (auto _ : state) {
        double best = 0, best_rate = 0;
        for (double speed : speeds) {
            trial t = run(speed);
            fprintf(stderr, "  speed %4.1f: %s, %.0f packets/s sent\n", speed, t.lossless ? "no loss" : "LOSS",
                    t.packets_per_s);
            if (speed == 1) {
                state.counters["lost_at_rack_rate"] = double(t.lost);
                fprintf(stderr, "  at the rack's highest rate: %llu packets lost\n", (unsigned long long)t.lost);
            }
            if (!t.lossless) break;
            best = speed;
            best_rate = t.packets_per_s;
            // The simulator has a ceiling of its own: past it a higher factor sends no more.
            if (t.packets_per_s < 0.9 * speed * 15625) break;
        }
        state.counters["max_lossless_speed"] = best;
        state.counters["packets_per_s"] = best_rate;
        state.counters["samples_per_s"] = best_rate * 512;
    }
}

void library_ingest(benchmark::State& state) { headroom(state, library_trial); }
void plain_receive_loop(benchmark::State& state) { headroom(state, plain_trial); }

}  // namespace

BENCHMARK(library_ingest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(plain_receive_loop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
