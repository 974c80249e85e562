// rack_sim's pacing: the frames per second it sends beside the rack's own rate (the
// anchor: what a real rack would send), and the CPU share its threads take to do it,
// beside the share of the same sender unpaced (the anchor: a sender that never sleeps).
// A receive loop on the benchmark's thread keeps the stream socket drained; its own CPU
// time is not counted.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "byte_order.h"
#include "rack_sim.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr double WINDOW_S = 1.0;

struct pacing_case {
    const char* name;
    bool packet_stream;
    uint16_t divisor;
    double speed;
    bool fastest;
    bool replay;
};

const pacing_case cases[] = {
    {"frame_stream/divisor_192", false, 192, 1, false, false},
    {"frame_stream/divisor_192/speed_4", false, 192, 4, false, false},
    {"packet_stream/divisor_48", true, 48, 1, false, false},
    {"packet_stream/divisor_48/speed_4", true, 48, 4, false, false},
    {"packet_stream/divisor_48/speed_4/replay", true, 48, 4, false, true},
    {"packet_stream/divisor_48/unpaced", true, 48, 1, true, false},
};

// The control exchanges a stream needs, from the server's own address.
struct client {
    int tcp = -1, udp = -1;

    ~client() {
        if (udp >= 0) close(udp);
        if (tcp >= 0) close(tcp);
    }
    // Header and payload in one send: split, the payload would wait for the server's
    // delayed acknowledgement of the header (some 40 ms) and delay the run's start.
    bool exchange(uint32_t code, const uint8_t* payload, uint32_t len) {
        uint8_t m[8 + 8];
        byte_order::put_le32(m, code);
        byte_order::put_le32(m + 4, len);
        if (len > 8) return false;
        for (uint32_t i = 0; i < len; ++i) m[8 + i] = payload[i];
        if (send(tcp, m, 8 + len, MSG_NOSIGNAL) != ssize_t(8 + len)) return false;
        if (recv(tcp, m, 8, MSG_WAITALL) != 8) return false;
        return static_cast<int32_t>(byte_order::get_le32(m)) >= 0;
    }
    bool run_bit(uint16_t divisor) {
        uint8_t p[3] = {8};
        byte_order::put_be16(p + 1, static_cast<uint16_t>(divisor | 0x8000));
        return exchange(0x10042, p, 3);
    }
    bool open(const char* address, bool packet_stream) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        tcp = socket(AF_INET, SOCK_STREAM, 0);
        udp = socket(AF_INET, SOCK_DGRAM, 0);
        int buf = 8 << 20;
        setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        socklen_t len = sizeof a;
        getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
        uint32_t port = ntohs(a.sin_port);
        a.sin_port = htons(rack_sim::PORT);
        if (connect(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        if (!exchange(0x30000 + port, nullptr, 0)) return false;
        return !packet_stream || exchange(0x50000 + 0xFF, nullptr, 0);
    }
};

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void pacing(benchmark::State& state, const pacing_case& pc, const std::string& address) {
    rack_sim::config cfg;
    cfg.address = address;
    cfg.hw = pc.packet_stream ? 3 : 2;
    for (int s = 0; s < rack_sim::SLOTS; ++s) cfg.slots[s].type = pc.packet_stream ? 17 : 10;
    cfg.speed = pc.speed;
    cfg.fastest = pc.fastest;
    cfg.replay = pc.replay;
    rack_sim::server sim;
    std::string error;
    client c;
    if (!sim.start(cfg, &error) || !c.open(address.c_str(), pc.packet_stream)) {
        state.SkipWithError(error.empty() ? "no connection to rack_sim" : error.c_str());
        return;
    }
    double frames = 0, wall = 0, sender_cpu = 0;
    for (auto _ : state) {
        double self0 = cpu_seconds(RUSAGE_SELF), mine0 = cpu_seconds(RUSAGE_THREAD);
        auto t0 = steady::now();
        if (!c.run_bit(pc.divisor)) {
            state.SkipWithError("run bit refused");
            return;
        }
        uint8_t buf[2048];
        while (steady::now() - t0 < std::chrono::duration<double>(WINDOW_S)) {
            pollfd p{c.udp, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            benchmark::DoNotOptimize(recv(c.udp, buf, sizeof buf, 0));
        }
        wall = std::chrono::duration<double>(steady::now() - t0).count();
        sender_cpu = (cpu_seconds(RUSAGE_SELF) - self0) - (cpu_seconds(RUSAGE_THREAD) - mine0);
        frames = double(sim.get_counters().frames);
    }
    double rack_rate = 48e6 / pc.divisor * pc.speed;
    state.counters["frames/s"] = frames / wall;
    state.counters["rack frames/s"] = rack_rate;
    state.counters["paced %"] = 100 * frames / wall / rack_rate;
    state.counters["sender CPU %"] = 100 * sender_cpu / wall;
}

}  // namespace

int main(int argc, char** argv) {
    int n = 0;
    for (const pacing_case& pc : cases) {
        std::string address = "127.0.2." + std::to_string(40 + n++);
        benchmark::RegisterBenchmark(pc.name, [&pc, address](benchmark::State& s) { pacing(s, pc, address); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
