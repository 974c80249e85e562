// What the server's two threads share: the rack as built at start, and the rack's
// state as the client changes it (registers, scan lists, module memory, the run).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rack_sim.h"
#include "sim_model.h"

namespace rack_sim {

using steady = std::chrono::steady_clock;

constexpr double BASE_CLOCK_HZ = 48e6;

// The rack as configured, fixed from start to stop.
struct rack_build {
    std::string ident;
    bool occupied[SLOTS]{};            // answers at its module address
    const module_kind* kind[SLOTS]{};  // null: no module the rack knows
    std::vector<uint8_t> factory[SLOTS];  // calibration the module converts with
    uint16_t power_on_scan[SLOTS][32]{};
    signal_spec signals[SLOTS][CHANNELS]{};
};

// Built from the configuration; occupied slots get their module memory in `memory`.
rack_build build_rack(const config& cfg, std::vector<uint8_t> memory[SLOTS]);

// The rack's state. Everything but the atomics is guarded by mu; whoever changes what
// the stream depends on calls changed() with mu held.
struct rack_state {
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> alive{false};
    std::atomic<uint64_t> gen{0};

    mutable std::mutex mu;
    std::condition_variable cv;
    counters cnt;
    std::vector<request_record> reqs;
    std::vector<uint8_t> memory[SLOTS];
    sockaddr_in client_addr{};
    uint64_t run_epoch = 0;
    steady::time_point run_start{};
    uint64_t first_sent_epoch = 0;  // the last run whose first datagram has left

    void changed() {
        gen++;
        cv.notify_all();
    }
};

}  // namespace rack_sim
