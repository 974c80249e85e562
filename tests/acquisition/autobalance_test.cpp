#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "sim_model.h"
#include "sim_fixture.h"

using namespace rack_internal;

namespace {

struct autobalance : sim_fixture {
    // Where the channel's output code sits at mid-scale: the simulated bridge's own
    // balance point, moved by what the module's stored calibration says mid-scale is.
    double balance_point(int slot, int ch, int range) {
        std::vector<uint8_t> image = sim.factory_memory(slot);
        rack_calib c;
        std::memcpy(&c, image.data() + 16 + 8 * (ch * 5 + range), sizeof c);
        double mid_mv = 32768.0 * c.scale + c.offset;
        double gain = rack_sim::bridge_offset_mv(slot, ch, 0) - rack_sim::bridge_offset_mv(slot, ch, 1);
        return rack_sim::bridge_balance_point(slot, ch) - mid_mv / gain;
    }

    // Two bridge modules among others; slot 6's bridge runs 8 channels.
    void rack(int hw) {
        cfg.hw = hw;
        cfg.slots[0] = module_spec(10, 2);
        cfg.slots[2] = module_spec(85, 1, "BR2");
        cfg.slots[3] = module_spec(16);
        cfg.slots[6] = module_spec(85, 1, "BR6");
        if (hw >= 3) cfg.slots[7] = module_spec(17);
    }

    // Mean calibrated value of every bridge channel over a short run.
    std::vector<double> bridge_means() {
        std::vector<double> sum(16 * 8), n(16 * 8);
        uint32_t read = rack_get_write_pos();
        EXPECT_EQ(rack_start(), 0);
        usleep(300000);
        uint32_t pos = rack_get_write_pos();
        EXPECT_EQ(rack_stop(), 0);
        for (; read != pos; read = (read + 1) & (RING_ENTRIES - 1)) {
            uint32_t e = ring[read];
            if (e == RING_EVENT) {
                read = (read + 1) & (RING_ENTRIES - 1);
                continue;
            }
            int slot = int(e >> 29), ch = int(e >> 24 & 31);
            const rack_module& m = rack_modules[slot];
            if (m.type != 85) continue;
            const rack_calib& c = m.calib[ch * m.n_ranges + m.channels[ch].range];
            sum[size_t(slot * 16 + ch)] += (e & 0xFFFFFF) * double(c.scale) + double(c.offset);
            n[size_t(slot * 16 + ch)] += 1;
        }
        for (size_t i = 0; i < sum.size(); ++i) sum[i] = n[i] > 0 ? sum[i] / n[i] : NAN;
        return sum;
    }

    void balances(const std::string& address) {
        start_sim(address);
        ASSERT_NE(init(address), nullptr) << rack_error;
        rack_modules[6].n_channels = 8;
        rack_modules[6].channels[3].range = 2;
        ASSERT_EQ(rack_configure_module(6), 0);
        rack_calib before[2][16 * 5];
        std::memcpy(before[0], rack_modules[2].calib, sizeof before[0]);
        std::memcpy(before[1], rack_modules[6].calib, sizeof before[1]);

        ASSERT_EQ(rack_autobalance(), 0) << rack_error;

        EXPECT_FALSE(sim.get_counters().running);
        EXPECT_EQ(rack_modules[6].n_channels, 8);
        EXPECT_EQ(rack_modules[2].n_channels, 16);
        EXPECT_EQ(sim.get_counters().scan_list[6][5] & 31, 0);  // the rack runs 8 channels again (16 would name 8)
        for (int i = 0; i < 2; ++i) {
            int slot = i == 0 ? 2 : 6;
            for (int ch = 0; ch < 16; ++ch) {
                SCOPED_TRACE(testing::Message() << "slot " << slot << " channel " << ch);
                int p = rack_modules[slot].channels[ch].param;
                int range = rack_modules[slot].channels[ch].range;
                double bp = balance_point(slot, ch, range);
                if (bp >= 5 && bp <= 250) {
                    EXPECT_LE(std::fabs(p - bp), 1.0) << "balance point " << bp;
                }
                for (int r = 0; r < 5; ++r) {
                    const rack_calib& now = rack_modules[slot].calib[ch * 5 + r];
                    if (r == range) {
                        EXPECT_NE(now.offset, before[i][ch * 5 + r].offset);
                    } else {
                        EXPECT_EQ(std::memcmp(&now, &before[i][ch * 5 + r], sizeof now), 0) << "range " << r;
                    }
                }
            }
        }
        // All samples of channel 14 lie below mid-scale: the steps end at 4.
        EXPECT_EQ(rack_modules[2].channels[14].param, 4);

        std::vector<double> means = bridge_means();
        for (int slot : {2, 6}) {
            for (int ch = 0; ch < rack_modules[slot].n_channels; ++ch) {
                double half = rack_modules[slot].ranges[rack_modules[slot].channels[ch].range].max;
                EXPECT_LT(std::fabs(means[size_t(slot * 16 + ch)]), half * 0.004)
                    << "slot " << slot << " channel " << ch << " reads " << means[size_t(slot * 16 + ch)] << " mV";
            }
        }
    }
};

TEST_F(autobalance, balances_bridges_on_hardware_2) {
    rack(2);
    balances("127.0.0.80");
}

TEST_F(autobalance, balances_bridges_on_hardware_3) {
    rack(3);
    balances("127.0.0.81");
}

TEST_F(autobalance, debug_dumps) {
    rack(2);
    start_sim("127.0.0.82");
    ASSERT_NE(init("127.0.0.82"), nullptr) << rack_error;
    rack_debug = 1;
    testing::internal::CaptureStdout();
    int r = rack_autobalance();
    std::string out = testing::internal::GetCapturedStdout();
    rack_debug = 0;
    ASSERT_EQ(r, 0) << rack_error;
    char buf[64];
    size_t at = 0;
    for (int slot : {2, 6}) {
        std::string head = "Module tavo85 #" + std::to_string(slot) + " potentiometer values:\n";
        ASSERT_EQ(out.compare(at, head.size(), head), 0) << out;
        at += head.size();
        for (int ch = 0; ch < 16; ++ch) {
            int shown = 0;
            ASSERT_EQ(std::sscanf(out.c_str() + at, " 0x%2x", &shown), 1);
            std::snprintf(buf, sizeof buf, " 0x%02x", shown);
            ASSERT_EQ(out.compare(at, 5, buf), 0);
            EXPECT_EQ(shown, rack_modules[slot].channels[ch].param) << slot << "/" << ch;
            at += 5;
        }
        ASSERT_EQ(out[at++], '\n');
    }
    for (int slot : {2, 6}) {
        std::string line = "Module tavo85 #" + std::to_string(slot) + " offsets:\n";
        const rack_module& m = rack_modules[slot];
        for (int ch = 0; ch < 16; ++ch) {
            std::snprintf(buf, sizeof buf, " %g", double(m.calib[ch * m.n_ranges + m.channels[ch].range].offset));
            line += buf;
        }
        line += "\n";
        ASSERT_EQ(out.compare(at, line.size(), line), 0) << out.substr(at);
        at += line.size();
    }
    EXPECT_EQ(at, out.size());
}

TEST_F(autobalance, unchecked_range_of_an_inactive_channel_writes_nothing_outside_its_row) {
    cfg.hw = 2;
    cfg.slots[2] = module_spec(85, 1);
    cfg.slots[3] = module_spec(16);
    start_sim("127.0.0.87");
    ASSERT_NE(init("127.0.0.87"), nullptr) << rack_error;
    rack_modules[2].n_channels = 8;
    rack_modules[2].channels[15].range = 9;  // beyond the active channels: never validated
    ASSERT_EQ(rack_configure_module(2), 0);
    std::vector<uint8_t> next(modules.calib_share[3], modules.calib_share[3] + calib_share_size(rack_modules[3]));
    ASSERT_EQ(rack_autobalance(), 0) << rack_error;
    EXPECT_EQ(std::memcmp(next.data(), modules.calib_share[3], next.size()), 0);
}

TEST_F(autobalance, refusals) {
    EXPECT_EQ(rack_autobalance(), -1);
    EXPECT_STREQ(rack_error, "Not initialized");

    cfg.hw = 2;
    cfg.slots[1] = module_spec(16);
    start_sim("127.0.0.83");
    ASSERT_NE(init("127.0.0.83"), nullptr) << rack_error;
    EXPECT_EQ(rack_autobalance(), -2);
    EXPECT_STREQ(rack_error, "No tavo85 modules");
    rack_close();
    sim.stop();

    cfg.slots[4] = module_spec(85, 0);
    start_sim("127.0.0.83");
    ASSERT_NE(init("127.0.0.83"), nullptr) << rack_error;
    ASSERT_EQ(rack_start(), 0);
    EXPECT_EQ(rack_autobalance(), -3);
    EXPECT_STREQ(rack_error, "Cannot autobalance while running");
}

TEST_F(autobalance, service_mode_refuses) {
    cfg.hw = 2;
    cfg.slots[4] = module_spec(85, 0);
    start_sim("127.0.0.84");
    ASSERT_NE(init("raw:127.0.0.84"), nullptr) << rack_error;
    EXPECT_EQ(rack_autobalance(), -1);
    EXPECT_STREQ(rack_error, "Not supported in service mode");
}

TEST_F(autobalance, rack_that_sends_nothing_fails_instead_of_waiting_forever) {
    rack(2);
    cfg.faults.frame_drop = 1.0;  // every datagram is lost
    start_sim("127.0.0.85");
    ASSERT_NE(init("127.0.0.85"), nullptr) << rack_error;
    rack_modules[6].n_channels = 4;
    ASSERT_EQ(rack_configure_module(6), 0);
    rack_calib before[16 * 5];
    std::memcpy(before, rack_modules[2].calib, sizeof before);
    EXPECT_EQ(rack_autobalance(), -5);
    EXPECT_STREQ(rack_error, "Autobalance failed: no data from the tavo85 modules");
    EXPECT_EQ(rack_modules[6].n_channels, 4);
    EXPECT_FALSE(sim.get_counters().running);
    EXPECT_EQ(std::memcmp(before, rack_modules[2].calib, sizeof before), 0);
    EXPECT_EQ(rack_set_clock_divisor(384), 0);  // stopped
}

}  // namespace
