// Control exchange latency against rack_sim on loopback: a register write (header and
// payload in two sends) beside a read exchange of the same server, in the same run.
// A write that waits for the server's delayed acknowledgement costs some 40 ms. The
// time column is the time of one exchange.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "rack_internal.h"
#include "rack_sim.h"

using namespace rack_internal;

namespace {

struct connected_rack {
    rack_sim::server sim;
    bool ok = false;
    connected_rack() {
        rack_sim::config cfg = rack_sim::default_rack();
        cfg.address = "127.0.0.201";
        std::string err;
        if (!sim.start(cfg, &err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return;
        }
        ok = rack_init(1 << 20, "127.0.0.201") != nullptr;
        if (!ok) std::fprintf(stderr, "%s\n", rack_error);
    }
    ~connected_rack() {
        rack_close();
        sim.stop();
    }
};

void BM_register_write(benchmark::State& state) {
    connected_rack rack;
    if (!rack.ok) {
        state.SkipWithError("no rack");
        return;
    }
    const uint16_t word = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ctrl_write_regs(9, 1, &word));
}

void BM_identity_read(benchmark::State& state) {  // the anchor: one send, one reply
    connected_rack rack;
    if (!rack.ok) {
        state.SkipWithError("no rack");
        return;
    }
    char ident[64];
    for (auto _ : state) benchmark::DoNotOptimize(tcp_read(0x42, ident, sizeof ident));
}

}  // namespace

BENCHMARK(BM_register_write)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_identity_read)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
