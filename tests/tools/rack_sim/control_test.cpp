// The control server: reads, writes, refusals, calibration write-back, faults.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "sim_client.h"
#include "sim_model.h"

using namespace rack_sim;
using sim_test::client;

namespace {

config mixed_rack(int hw) {
    config cfg;
    cfg.hw = hw;
    cfg.slots[0].type = 10, cfg.slots[0].revision = 2;
    cfg.slots[1].type = 17;
    cfg.slots[2].type = 85, cfg.slots[2].revision = 1, cfg.slots[2].serial = "BR-0042";
    cfg.slots[3].type = 34;
    cfg.slots[5].ident_type = 255;  // answers its address, type unknown to the catalogue
    cfg.slots[6].type = 10, cfg.slots[6].revision = 3, cfg.slots[6].empty_calibration = true;
    cfg.slots[7].type = 10, cfg.slots[7].revision = 3;
    return cfg;
}

TEST(RackSimControl, IdentityAndModuleMemory) {
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, mixed_rack(2), "127.0.10.1"));
    client c;
    ASSERT_TRUE(c.open("127.0.10.1"));

    sim_test::reply id = c.read(0x42, 64);
    ASSERT_TRUE(id.header);
    EXPECT_EQ(id.status, 0);
    ASSERT_EQ(id.data.size(), 64u);
    EXPECT_STREQ(reinterpret_cast<const char*>(id.data.data()), "DI_VIDI_v2.0 rack_sim");
    EXPECT_EQ(id.data[63], 0);

    struct module_case {
        int slot;
        int32_t status;
        int type_byte;
        bool tables;
    } cases[] = {
        {0, 0, 10, true}, {1, 0, 17, true}, {2, 0, 85, true}, {3, 0, 34, true},
        {4, STATUS_NO_DEVICE, 0, false},  // empty slot
        {5, 0, 255, false}, {6, 0, 10, false}, {7, 0, 10, true},
    };
    for (const module_case& mc : cases) {
        SCOPED_TRACE("slot " + std::to_string(mc.slot));
        sim_test::reply r = c.read(0x60 + mc.slot, 4096);
        ASSERT_TRUE(r.header);
        EXPECT_EQ(r.status, mc.status);
        if (mc.status != 0) {
            EXPECT_EQ(r.length, 0u);
            continue;
        }
        ASSERT_GE(r.data.size(), 16u);
        EXPECT_EQ(r.data[0], mc.type_byte);
        if (!mc.tables) {
            EXPECT_EQ(r.data.size(), 16u);
            continue;
        }
        const module_kind* m = find_module_kind(r.data[0], r.data[1]);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(r.data.size(), static_cast<size_t>(calib_image_size(*m)));
        // Every stored entry near the nominal conversion, and channels not all alike.
        int tables = m->two_tables ? 2 : 1;
        double bridge = (r.data[0] == 85 && r.data[1] != 0) ? 1.25 : 1.0;
        std::vector<float> scales;
        for (int t = 0; t < tables; ++t)
            for (int ch = 0; ch < m->channels; ++ch)
                for (int rg = 0; rg < m->n_ranges; ++rg) {
                    size_t at = 16 + 8 * (static_cast<size_t>(t) * m->channels * m->n_ranges + ch * m->n_ranges + rg);
                    float scale = sim_test::le_f32(&r.data[at]), offset = sim_test::le_f32(&r.data[at + 4]);
                    double span = (m->ranges[rg].max - m->ranges[rg].min) * bridge;
                    double step = span / std::ldexp(1.0, m->adc_bits);
                    EXPECT_NEAR(scale, step, step * 0.002);
                    EXPECT_NEAR(offset, m->ranges[rg].min * bridge, span * 0.001);
                    if (rg == 0) scales.push_back(scale);
                }
        EXPECT_NE(scales.front(), scales.back());
    }
    sim_test::reply bridge = c.read(0x62, 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bridge.data.data()) + 2), "BR-0042");
}

TEST(RackSimControl, IdentTextFollowsOptionAndReadLength) {
    config cfg = mixed_rack(3);
    cfg.ident = "DI_VIDI_v7.3 custom";
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, cfg, "127.0.10.2"));
    client c;
    ASSERT_TRUE(c.open("127.0.10.2"));
    sim_test::reply shortread = c.read(0x42, 9);
    EXPECT_EQ(std::string(shortread.data.begin(), shortread.data.end()), "DI_VIDI_v");
    sim_test::reply none = c.read(0x42, 0);
    EXPECT_TRUE(none.header);
    EXPECT_EQ(none.length, 0u);
    sim_test::reply full = c.read(0x42, 32);
    EXPECT_STREQ(reinterpret_cast<const char*>(full.data.data()), "DI_VIDI_v7.3 custom");
}

TEST(RackSimControl, RefusesWhatNoRackWouldAccept) {
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, mixed_rack(2), "127.0.10.3"));
    client c;
    ASSERT_TRUE(c.open("127.0.10.3"));
    std::vector<uint8_t> scan64(64, 0), reg_even{8, 0x01, 0x80, 0x00};
    scan64[0] = 1;
    struct refusal {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> payload;
        int32_t status;
    } cases[] = {
        {"read of no device", 0x50, {}, STATUS_NO_DEVICE},
        {"read of empty slot", 0x64, {}, STATUS_NO_DEVICE},
        {"read beyond the slots", 0x68, {}, STATUS_NO_DEVICE},
        {"write to empty slot", 0x10064, std::vector<uint8_t>(128, 0), STATUS_NO_DEVICE},
        {"scan list one byte short", 0x10042, scan64, STATUS_BAD_REQUEST},
        {"register above 15", 0x10042, {16, 0x00, 0x01}, STATUS_BAD_REQUEST},
        {"register write with a half word", 0x10042, reg_even, STATUS_BAD_REQUEST},
        {"empty controller write", 0x10042, {}, STATUS_BAD_REQUEST},
        {"port 0", 0x30000, {}, STATUS_BAD_REQUEST},
        {"packet mode on version 2", 0x50003, {}, STATUS_UNSUPPORTED},
        {"unknown write target", 0x10099, {}, STATUS_NO_DEVICE},
    };
    for (const refusal& r : cases) {
        SCOPED_TRACE(r.what);
        if (r.code & 0x10000) {
            EXPECT_EQ(c.write(r.code & ~0x10000u, r.payload), r.status);
        } else {
            sim_test::reply rep = c.read(r.code, 16);
            EXPECT_EQ(rep.status, r.status);
            EXPECT_EQ(rep.length, 0u);
        }
    }
    // Refusals leave the connection usable and change nothing.
    EXPECT_EQ(c.read(0x42, 64).status, 0);
    counters k = srv.get_counters();
    EXPECT_EQ(k.refused, std::size(cases));
    EXPECT_EQ(k.scan_lists[1], 0u);
    EXPECT_EQ(k.packet_mode_writes, 0u);
    EXPECT_EQ(k.udp_port, c.udp_port);  // only the ephemeral port report of open() took
}

TEST(RackSimControl, KeepsRegistersScanListsPortAndMask) {
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, mixed_rack(3), "127.0.10.4"));
    client c;
    ASSERT_TRUE(c.open("127.0.10.4"));
    uint16_t scan[32];
    for (int i = 0; i < 32; ++i) scan[i] = static_cast<uint16_t>(0x4000 | i << 4 | (i & 7));
    EXPECT_EQ(c.write_regs(8, {96, 0, 0x0006, 0x00AB, 1 << 2}), 0);
    EXPECT_EQ(c.write_regs(9, {1, 2, 1, 1, 3, 3, 1, 1}), 0);
    EXPECT_EQ(c.write_scan_list(3, scan), 0);
    EXPECT_EQ(c.write(0x40000 + 0x8F), 0);
    EXPECT_EQ(c.write(0x20000 + 3700), 0);
    EXPECT_EQ(c.write_regs(8, {96 | 0x8000}), 0);  // one word: the others stay

    counters k = srv.get_counters();
    const uint16_t reg8[5] = {96 | 0x8000, 0, 6, 0xAB, 4};
    const uint16_t reg9[8] = {1, 2, 1, 1, 3, 3, 1, 1};
    EXPECT_EQ(0, std::memcmp(k.reg8, reg8, sizeof reg8));
    EXPECT_EQ(0, std::memcmp(k.reg9, reg9, sizeof reg9));
    EXPECT_EQ(0, std::memcmp(k.scan_list[3], scan, sizeof scan));
    EXPECT_TRUE(k.scan_list_written[3]);
    EXPECT_FALSE(k.scan_list_written[0]);
    EXPECT_EQ(k.reg8_writes, 2u);
    EXPECT_EQ(k.reg9_writes, 1u);
    EXPECT_EQ(k.scan_lists[3], 1u);
    EXPECT_EQ(k.packet_mask, 0x8F);
    EXPECT_EQ(k.udp_port, 3700);
    EXPECT_EQ(k.port_reports, 2u);
    EXPECT_TRUE(k.running);

    std::vector<request_record> log = srv.requests();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[1].code, 0x10042u);
    EXPECT_EQ(log[1].length, 11u);
    EXPECT_EQ(log[1].payload, (std::vector<uint8_t>{8, 0, 96, 0, 0, 0, 6, 0, 0xAB, 0, 4}));
    EXPECT_EQ(log[4].code, 0x50000u + 0x8F);

    // A new client starts with the default port and no packet mode; the run ended with the old one.
    c.close_tcp();
    client c2;
    ASSERT_TRUE(c2.open("127.0.10.4", 0, false));
    EXPECT_EQ(c2.read(0x42, 64).status, 0);
    k = srv.get_counters();
    EXPECT_EQ(k.connections, 2u);
    EXPECT_EQ(k.udp_port, 3666);
    EXPECT_EQ(k.packet_mask, -1);
    EXPECT_FALSE(k.running);
}

TEST(RackSimControl, CalibrationWriteBackContinuesOnlyWithoutInterruption) {
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, mixed_rack(3), "127.0.10.5"));
    client c;
    ASSERT_TRUE(c.open("127.0.10.5"));
    const std::vector<uint8_t> factory = srv.module_memory(2);  // bridge: 656 bytes
    ASSERT_EQ(factory.size(), 656u);

    // The library's way: whole share in 128-byte chunks, the last padded with 0xFF.
    std::vector<uint8_t> share(656);
    for (size_t i = 0; i < share.size(); ++i) share[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t at = 0; at < share.size(); at += 128) {
        std::vector<uint8_t> chunk(128, 0xFF);
        std::memcpy(chunk.data(), share.data() + at, std::min<size_t>(128, share.size() - at));
        ASSERT_EQ(c.write(0x62, chunk), 0);
    }
    std::vector<uint8_t> mem = srv.module_memory(2);
    ASSERT_EQ(mem.size(), 768u);
    EXPECT_TRUE(std::equal(share.begin(), share.end(), mem.begin()));
    EXPECT_TRUE(std::all_of(mem.begin() + 656, mem.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(srv.get_counters().calib_chunks[2], 6u);
    EXPECT_EQ(c.read(0x62, 656).data, std::vector<uint8_t>(share.begin(), share.end()));
    EXPECT_EQ(srv.factory_memory(2), factory);  // conversion keeps the factory image

    // Any request in between makes the next chunk start over at offset 0.
    std::vector<uint8_t> a(128, 0xA1), b(128, 0xB2);
    ASSERT_EQ(c.write(0x62, a), 0);
    ASSERT_EQ(c.read(0x42, 64).status, 0);
    ASSERT_EQ(c.write(0x62, b), 0);
    mem = srv.module_memory(2);
    EXPECT_EQ(mem[0], 0xB2);
    EXPECT_EQ(mem[127], 0xB2);
    EXPECT_EQ(mem[128], share[128]);
    // So does a chunk to another module.
    ASSERT_EQ(c.write(0x60, a), 0);
    ASSERT_EQ(c.write(0x62, a), 0);
    EXPECT_EQ(srv.module_memory(2)[0], 0xA1);
    EXPECT_EQ(srv.module_memory(2)[128], share[128]);
}

TEST(RackSimControl, InjectedControlFaults) {
    struct fault_case {
        const char* what;
        ctrl_fault rule;
        uint32_t length;  // of the identity read that meets the rule
        bool header;      // the faulty reply brings a whole header
        int32_t status;
        size_t data;  // bytes that follow it
        bool closed;
    };
    auto rule = [](ctrl_fault::kind_t kind, int32_t status = STATUS_NO_DEVICE, int extra = 0) {
        ctrl_fault f;
        f.code = 0x42;
        f.skip = 1;  // the first identity read passes
        f.count = 1;
        f.kind = kind;
        f.status = status;
        f.extra = extra;
        return f;
    };
    const fault_case cases[] = {
        {"refuse", rule(ctrl_fault::refuse, static_cast<int32_t>(0x80000000u)), 64, true,
         static_cast<int32_t>(0x80000000u), 0, false},
        {"oversize", rule(ctrl_fault::oversize, 0, 10), 64, true, 0, 74, false},
        {"close midway", rule(ctrl_fault::close_midway), 64, true, 0, 32, true},
        {"short header", rule(ctrl_fault::short_header), 64, false, 0, 0, true},
        {"silent", rule(ctrl_fault::silent), 64, false, 0, 0, false},
    };
    int n = 0;
    for (const fault_case& fc : cases) {
        SCOPED_TRACE(fc.what);
        std::string address = "127.0.10." + std::to_string(10 + n++);
        config cfg = mixed_rack(3);
        cfg.faults.ctrl = {fc.rule};
        server srv;
        ASSERT_TRUE(sim_test::start_server(srv, cfg, address));
        client c;
        ASSERT_TRUE(c.open(address));
        EXPECT_EQ(c.read(0x42, fc.length).status, 0);

        sim_test::reply r = c.read(0x42, fc.length, 300);
        EXPECT_EQ(r.header, fc.header);
        if (fc.header) {
            EXPECT_EQ(r.status, fc.status);
            EXPECT_EQ(r.data.size(), fc.data);
        }
        EXPECT_EQ(r.closed, fc.closed);
        EXPECT_EQ(srv.get_counters().ctrl_faults[fc.rule.kind], 1u);

        // The rule is spent: the same connection (if still open) or the next one works.
        client again;
        client& next = fc.closed ? again : c;
        if (fc.closed) {
            c.close_tcp();
            ASSERT_TRUE(again.open(address));
        }
        sim_test::reply ok = next.read(0x42, 64);
        EXPECT_EQ(ok.status, 0);
        EXPECT_EQ(ok.data.size(), 64u);
    }
}

}  // namespace
