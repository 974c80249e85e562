// A rack_sim on its own loopback address, and the library connected to it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "rack_internal.h"
#include "rack_sim.h"
#include "stats_compare.h"

constexpr int RING_ENTRIES = 1 << 20;

inline rack_sim::slot_spec module_spec(int type, int revision = 0, std::string serial = "") {
    rack_sim::slot_spec s;
    s.type = type;
    s.revision = revision;
    s.serial = std::move(serial);
    return s;
}

struct sim_fixture : ::testing::Test {
    rack_sim::server sim;
    rack_sim::config cfg;
    ring_entry* ring = nullptr;

    // Each test gets its own address so that tests run in parallel.
    void start_sim(const std::string& address) {
        cfg.address = address;
        std::string err;
        ASSERT_TRUE(sim.start(cfg, &err)) << err;
    }

    ring_entry* init(const std::string& address, int entries = RING_ENTRIES) {
        ring = rack_init(entries, address.c_str());
        return ring;
    }

    void TearDown() override {
        rack_close();
        rack_set_config_callback(nullptr);
        rack_set_ident_callback(nullptr);
        sim.stop();
    }

    // Requests the server got with this code on the wire.
    std::vector<rack_sim::request_record> requests_with(uint32_t code) const {
        std::vector<rack_sim::request_record> out;
        for (const auto& r : sim.requests())
            if (r.code == code) out.push_back(r);
        return out;
    }
};
