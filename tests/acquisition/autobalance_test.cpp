#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "sim_model.h"
#include "sim_fixture.h"
#include "stream_fixture.h"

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
                // Samples from just before a potentiometer change can tip a step on a live
                // rack; exact steps are the hand-filled ring's business.
                if (bp >= 5 && bp <= 250) {
                    EXPECT_LE(std::fabs(p - bp), 2.0) << "balance point " << bp;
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

// The one live run: the steps themselves are checked exactly on a hand-filled ring below.
TEST_F(autobalance, balances_bridges_on_a_live_rack) {
    rack(3);
    balances("127.0.0.81");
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

// ---- the balance steps on a ring filled by hand ----

// Bridges played by the test: each time the balance waits for samples, a block of scan
// cycles lands in the ring, every bridge channel reading 32768 + 10 x (tenths - 10 x
// potentiometer), so that its balance point is `tenths` / 10; a channel with a fixed
// code ignores its potentiometer. Samples of another module and events run between.
struct hand_rack : ::testing::Test {
    static constexpr int CYCLES_PER_WAIT = 40;
    static hand_rack* self;
    std::vector<uint32_t> ring = std::vector<uint32_t>(1 << 16);
    int tenths[RACK_SLOTS][16] = {};
    int fixed_code[RACK_SLOTS][16] = {};  // nonzero: this code, whatever the potentiometer
    std::vector<rack_calib> calib[RACK_SLOTS];
    std::vector<int> runs;
    uint32_t cycles_sent = 0;
    balance_io saved_io = balance_rack;

    void SetUp() override {
        self = this;
        stream.storage = ring.data();
        stream.mask = uint32_t(ring.size() - 1);
        stream.write_pos = 0;
        std::memset(rack_modules, 0, sizeof rack_modules);
        add(2, 85, 1);
        add(3, 16, 0);
        add(6, 85, 1);
        rack_modules[6].n_channels = 8;
        for (int ch = 0; ch < 16; ++ch) tenths[2][ch] = tenths[6][ch] = 1205;  // balanced at 120
        balance_rack = {[](int) {}, [](int on) { self->runs.push_back(on); }, [] { self->publish(); }};
    }
    void TearDown() override {
        balance_rack = saved_io;
        std::memset(rack_modules, 0, sizeof rack_modules);
        stream.storage = nullptr;
        stream.write_pos = 0;
    }

    void add(int slot, int type, int revision) {
        module_ident id{};
        id.type = uint8_t(type);
        id.revision = uint8_t(revision);
        rack_module& m = rack_modules[slot];
        ASSERT_TRUE(catalogue_fill(&m, id));
        m.rate = 500;  // 30 cycles a step, 300 in the final measurement
        calib[slot].resize(size_t(m.max_channels * m.n_ranges));
        for (size_t i = 0; i < calib[slot].size(); ++i) calib[slot][i] = {0.001f * float(1 + i % 7), -30.0f};
        m.calib = calib[slot].data();
    }

    uint32_t code(int slot, int ch) const {
        if (fixed_code[slot][ch]) return uint32_t(fixed_code[slot][ch]);
        return uint32_t(32768 + 10 * (tenths[slot][ch] - 10 * rack_modules[slot].channels[ch].param));
    }

    void put(uint32_t& w, uint32_t word) {
        ring[w] = word;
        w = (w + 1) & stream.mask;
    }

    void publish() {
        uint32_t w = stream.write_pos;
        for (int c = 0; c < CYCLES_PER_WAIT; ++c, ++cycles_sent) {
            if (cycles_sent % 7 == 3) {
                put(w, RING_EVENT);
                put(w, cycles_sent % 2 ? EVENT_EXT_HIGH : EVENT_START_MARKER);
            }
            for (int ch = 0; ch < 16; ++ch) {
                put(w, entry(2, ch, code(2, ch)));
                put(w, entry(3, ch & 3, 0xFFFF));
                put(w, entry(6, ch, code(6, ch)));
            }
        }
        stream.write_pos = w;
    }

    int pot(int slot, int ch) const { return rack_modules[slot].channels[ch].param; }
};

hand_rack* hand_rack::self = nullptr;

// Each row: a channel's balance point (or fixed reading) and the potentiometer the
// steps end at; the tenths make the readings exact integers.
struct pot_case {
    const char* name;
    int slot, channel;
    int tenths;      // balance point x 10
    int fixed_code;  // nonzero: the channel reads this whatever its potentiometer
    int final_pot;
};

const pot_case pot_cases[] = {
    {"balance point 100.3 ends at 100", 2, 0, 1003, 0, 100},
    {"balance point 37.8 ends at 37", 2, 1, 378, 0, 37},
    {"balance point 200 exactly ends at 200", 2, 5, 2000, 0, 200},
    // The steps hold the potentiometer within 5 to 250, the corrections after them do not.
    {"every sample below mid-scale ends at 4", 2, 14, 0, 20000, 4},
    {"every sample above mid-scale ends at 251", 6, 9, 0, 50000, 251},
    {"balance point 6.5 near the lower hold ends at 7", 6, 3, 65, 0, 7},
};

TEST_F(hand_rack, steps_end_at_the_expected_potentiometers_and_offsets) {
    for (const pot_case& c : pot_cases) {
        tenths[c.slot][c.channel] = c.tenths;
        fixed_code[c.slot][c.channel] = c.fixed_code;
    }
    rack_modules[6].channels[3].range = 2;
    std::vector<rack_calib> before[RACK_SLOTS] = {calib[0], calib[1], calib[2], calib[3], calib[4], calib[5], calib[6]};

    ASSERT_EQ(balance_run(ring.data(), stream.mask), 0) << rack_error;

    EXPECT_EQ(runs, (std::vector<int>{1, 0}));
    EXPECT_EQ(rack_modules[6].n_channels, 8);  // its own count back
    EXPECT_EQ(rack_modules[2].n_channels, 16);
    for (const pot_case& c : pot_cases) EXPECT_EQ(pot(c.slot, c.channel), c.final_pot) << c.name;
    for (int slot : {2, 6}) {
        const rack_module& m = rack_modules[slot];
        for (int ch = 0; ch < 16; ++ch) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " channel " << ch);
            bool in_table = false;
            for (const pot_case& c : pot_cases) in_table |= c.slot == slot && c.channel == ch;
            if (!in_table) {
                EXPECT_EQ(pot(slot, ch), 120);
            }
            // The final measurement reads the final potentiometer's code throughout: the
            // offset makes exactly that code read zero in the channel's current range.
            int range = m.channels[ch].range;
            for (int r = 0; r < m.n_ranges; ++r) {
                const rack_calib& now = m.calib[ch * m.n_ranges + r];
                const rack_calib& was = before[slot][size_t(ch * m.n_ranges + r)];
                EXPECT_EQ(now.scale, was.scale);
                if (r == range) {
                    EXPECT_EQ(now.offset, -float(code(slot, ch)) * now.scale) << "range " << r;
                } else {
                    EXPECT_EQ(now.offset, was.offset) << "range " << r;
                }
            }
        }
    }
    EXPECT_EQ(calib[3][0].offset, before[3][0].offset);  // not a bridge
}

TEST_F(hand_rack, debug_dumps) {
    rack_debug = 1;
    testing::internal::CaptureStdout();
    int r = balance_run(ring.data(), stream.mask);
    std::string out = testing::internal::GetCapturedStdout();
    rack_debug = 0;
    ASSERT_EQ(r, 0) << rack_error;
    std::string want;
    char buf[64];
    for (int slot : {2, 6}) {
        want += "Module tavo85 #" + std::to_string(slot) + " potentiometer values:\n";
        for (int ch = 0; ch < 16; ++ch) {
            std::snprintf(buf, sizeof buf, " 0x%02x", 120);
            want += buf;
        }
        want += "\n";
    }
    for (int slot : {2, 6}) {
        want += "Module tavo85 #" + std::to_string(slot) + " offsets:\n";
        const rack_module& m = rack_modules[slot];
        for (int ch = 0; ch < 16; ++ch) {
            std::snprintf(buf, sizeof buf, " %g", double(m.calib[ch * m.n_ranges + m.channels[ch].range].offset));
            want += buf;
        }
        want += "\n";
    }
    EXPECT_EQ(out, want);
}

}  // namespace
