#include <cstring>

#include "sim_fixture.h"

using namespace rack_internal;

namespace {

using discovery = sim_fixture;

struct expect_module {
    int type, revision, max_channels, n_ranges, n_channels, flags, min_divisor;
};

void check_descriptor(int slot, const expect_module& e) {
    SCOPED_TRACE(slot);
    const rack_module& m = rack_modules[slot];
    EXPECT_EQ(m.type, e.type);
    EXPECT_EQ(m.revision, e.revision);
    EXPECT_EQ(m.max_channels, e.max_channels);
    EXPECT_EQ(m.n_ranges, e.n_ranges);
    EXPECT_EQ(m.n_channels, e.n_channels);
    EXPECT_EQ(m.flags, e.flags);
    EXPECT_EQ(m.min_divisor, e.min_divisor);
}

// The calibration table read from the module is the module's stored image.
void check_calibration_read(const rack_sim::server& sim, int slot) {
    SCOPED_TRACE(slot);
    const rack_module& m = rack_modules[slot];
    std::vector<uint8_t> image = sim.factory_memory(slot);
    ASSERT_GE(image.size(), size_t(calib_share_size(m)));
    EXPECT_EQ(std::memcmp(modules.calib_share[slot], image.data(), size_t(calib_share_size(m))), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(m.calib), modules.calib_share[slot] + 16);
}

TEST_F(discovery, mixed_rack_on_hardware_2) {
    cfg.hw = 2;
    cfg.slots[0] = module_spec(10, 0, "A0");
    cfg.slots[1] = module_spec(10, 2, "A1");
    cfg.slots[2] = module_spec(10, 3, "A2");
    cfg.slots[3] = module_spec(11, 0, "A3");
    cfg.slots[5] = module_spec(12, 4, "A5");
    cfg.slots[6] = module_spec(99, 0, "A6");
    cfg.slots[7] = module_spec(85, 0, "A7");
    start_sim("127.0.0.2");
    ASSERT_NE(init("127.0.0.2"), nullptr) << rack_error;
    EXPECT_STREQ(rack_error,
                 "Device: DI_VIDI_v2.0 rack_sim\n"
                 " slot 0: tavo10, s/n A0\n"
                 " slot 1: tavo10b, s/n A1\n"
                 " slot 2: tavo10c, s/n A2\n"
                 " slot 3: tavo11, s/n A3\n"
                 " slot 5: tavo12d, s/n A5\n"
                 "Unknown module type 99 @ slot 6\n"
                 " slot 7: tavo85, s/n A7");
    // On hardware 2 every module's minimum is at least the base divisor 192.
    check_descriptor(0, {10, 0, 32, 4, 16, 0x00, 192});
    check_descriptor(1, {10, 2, 32, 4, 16, 0x51, 192});
    check_descriptor(2, {10, 3, 32, 4, 16, 0x31, 192});
    check_descriptor(3, {11, 0, 32, 1, 16, 0x51, 192});
    check_descriptor(4, {0, 0, 0, 0, 0, 0, 0});
    check_descriptor(5, {12, 4, 8, 4, 8, 0x00, 192});
    check_descriptor(6, {0, 0, 0, 0, 0, 0, 0});
    check_descriptor(7, {85, 0, 16, 5, 16, 0x00, 192});
    EXPECT_EQ(modules.bridge_count, 1);

    // Shares follow each other in slot order: 1040, 1040, 2064, 272, 272 bytes.
    const int offsets[8] = {0, 1040, 2080, 4144, -1, 4416, -1, 4688};
    for (int s = 0; s < 8; ++s) {
        if (offsets[s] < 0) {
            EXPECT_EQ(modules.calib_share[s], nullptr);
            continue;
        }
        EXPECT_EQ(modules.calib_share[s] - modules.calib_block, offsets[s]) << s;
        check_calibration_read(sim, s);
    }
    EXPECT_EQ(rack_modules[7].channels[15].param, 127);
    // Every module's rate follows the divisor 192 and its channel count.
    EXPECT_DOUBLE_EQ(rack_modules[0].rate, 48e6 / 192 / 16);
    EXPECT_DOUBLE_EQ(rack_modules[5].rate, 48e6 / 192 / 8);
}

const module_ident* bridge_identity(int slot) {
    static module_ident id;
    std::memset(&id, 0, sizeof id);
    id.type = 85;
    id.revision = uint8_t(slot == 6 ? 1 : 0);
    std::strcpy(id.serial, slot == 6 ? "CB6" : "CB7");
    return &id;
}

const module_ident* unknown_identity(int) {
    static module_ident id{};
    id.type = 77;
    return &id;
}

TEST_F(discovery, mixed_rack_on_hardware_3_with_identity_callback) {
    cfg.hw = 3;
    cfg.slots[0] = module_spec(16, 0, "B0");
    cfg.slots[1] = module_spec(17, 0, "B1");
    cfg.slots[2] = module_spec(31, 0, "B2");
    cfg.slots[3] = module_spec(34, 0, "B3");
    cfg.slots[4] = module_spec(85, 1, "B4");
    cfg.slots[5] = module_spec(10, 0, "B5");
    cfg.slots[5].ident_type = 0;  // a module that answers type 0
    cfg.slots[6] = module_spec(85, 1, "B6");
    cfg.slots[6].ident_type = 255;
    cfg.slots[7] = module_spec(85, 0, "B7");
    cfg.slots[7].ident_type = 255;
    start_sim("127.0.0.3");
    rack_set_ident_callback(bridge_identity);
    ASSERT_NE(init("127.0.0.3"), nullptr) << rack_error;
    EXPECT_STREQ(rack_error,
                 "Device: DI_VIDI_v3.0 rack_sim\n"
                 " slot 0: tavo16, s/n B0\n"
                 " slot 1: tavo17, s/n B1\n"
                 " slot 2: tavo31, s/n B2\n"
                 " slot 3: tavo34, s/n B3\n"
                 " slot 4: tavo85a, s/n B4\n"
                 "Unknown module type 0 @ slot 5\n"
                 " slot 6: tavo85a, s/n CB6\n"
                 " slot 7: tavo85, s/n CB7");
    EXPECT_EQ(modules.bridge_count, 3);
    EXPECT_EQ(rack_modules[2].n_channels, 1);
    EXPECT_EQ(rack_modules[0].n_channels, 4);
    for (int s : {0, 1, 2, 3, 4}) check_calibration_read(sim, s);

    // Computed calibration: revision 1 widens every range by 1.25.
    const rack_calib* c6 = rack_modules[6].calib;
    EXPECT_FLOAT_EQ(c6[0].offset, -44.641495f);
    EXPECT_FLOAT_EQ(c6[0].scale, 0.0013623503f);
    EXPECT_EQ(c6[15 * 5 + 0].offset, c6[0].offset);  // every channel gets channel 0's row
    // Revision 0 keeps range 0 and narrows the others by 0.999.
    const rack_calib* c7 = rack_modules[7].calib;
    EXPECT_FLOAT_EQ(c7[0].offset, -35.713196f);
    EXPECT_FLOAT_EQ(c7[1].offset, -19.98f);
    EXPECT_FLOAT_EQ(c7[1].scale, 39.96f / 65536);
    EXPECT_FLOAT_EQ(c7[4].scale, 4.995f / 65536);
    // The computed share's header is the descriptor's identity.
    EXPECT_EQ(std::memcmp(modules.calib_share[7], &rack_modules[7], 16), 0);
    EXPECT_EQ(modules.calib_share[7][0], 85);
}

TEST_F(discovery, identity_callback_of_an_unknown_type_leaves_the_slot_empty) {
    cfg.hw = 2;
    cfg.slots[0] = module_spec(12);
    cfg.slots[3] = module_spec(12);
    cfg.slots[3].ident_type = 255;
    cfg.slots[4] = module_spec(12);
    cfg.slots[4].ident_type = 255;
    start_sim("127.0.0.4");
    rack_set_ident_callback(unknown_identity);
    ASSERT_NE(init("127.0.0.4"), nullptr) << rack_error;
    EXPECT_NE(std::strstr(rack_error, "\nUnknown module type 77 @ slot 3\nUnknown module type 77 @ slot 4"), nullptr)
        << rack_error;
    EXPECT_EQ(rack_modules[3].type, 0);
}

TEST_F(discovery, type_255_without_callback_is_unknown) {
    cfg.hw = 2;
    cfg.slots[0] = module_spec(12);
    cfg.slots[1] = module_spec(12);
    cfg.slots[1].ident_type = 255;
    start_sim("127.0.0.5");
    ASSERT_NE(init("127.0.0.5"), nullptr) << rack_error;
    EXPECT_NE(std::strstr(rack_error, "\nUnknown module type 255 @ slot 1"), nullptr) << rack_error;
}

TEST_F(discovery, module_without_stored_calibration_reads_as_zero) {
    cfg.hw = 2;
    cfg.slots[2] = module_spec(16);
    cfg.slots[2].empty_calibration = true;
    start_sim("127.0.0.6");
    ASSERT_NE(init("127.0.0.6"), nullptr) << rack_error;
    const rack_module& m = rack_modules[2];
    for (int i = 0; i < m.max_channels * m.n_ranges; ++i) {
        EXPECT_EQ(m.calib[i].scale, 0.0f);
        EXPECT_EQ(m.calib[i].offset, 0.0f);
    }
}

TEST_F(discovery, every_module_gets_its_scan_list_and_the_callback_runs_first) {
    cfg.hw = 2;
    cfg.slots[1] = module_spec(34);
    cfg.slots[4] = module_spec(85, 1);
    start_sim("127.0.0.7");
    static bool initialised_in_callback;
    initialised_in_callback = true;
    rack_set_config_callback([] {
        // Descriptor edits and the clock work here; configuration does not yet.
        rack_modules[1].channels[0].range = 5;
        rack_modules[4].channels[2].param = 200;
        initialised_in_callback = rack_configure_module(1) == 0;
        EXPECT_STREQ(rack_error, "Not initialized");
        EXPECT_EQ(rack_set_clock_divisor(384), 0);
    });
    ASSERT_NE(init("127.0.0.7"), nullptr) << rack_error;
    EXPECT_FALSE(initialised_in_callback);
    EXPECT_EQ(rack_get_clock(nullptr, nullptr, nullptr), 384);
    rack_sim::counters c = sim.get_counters();
    EXPECT_EQ(c.scan_lists[1], 1u);
    EXPECT_EQ(c.scan_lists[4], 1u);
    EXPECT_EQ(c.scan_lists[0], 0u);
    EXPECT_EQ(c.scan_list[1][3], 0x4007);  // word 3 names channel 0, range code 7
    EXPECT_EQ(c.scan_list[4][15], 0xC802);  // word 15 names channel 2 with potentiometer 200
    EXPECT_DOUBLE_EQ(rack_modules[1].rate, 48e6 / 384 / 4);
}

TEST_F(discovery, callback_leaving_no_active_channel_fails_initialisation) {
    cfg.hw = 2;
    cfg.slots[1] = module_spec(34);
    start_sim("127.0.0.9");
    rack_set_config_callback([] { rack_modules[1].n_channels = 0; });
    EXPECT_EQ(init("127.0.0.9"), nullptr);
    EXPECT_STREQ(rack_error, "Invalid number of channels");
    EXPECT_EQ(sim.get_counters().scan_lists[1], 0u);
}

TEST_F(discovery, service_mode_without_modules_succeeds_with_the_device_line) {
    cfg.hw = 3;
    start_sim("127.0.0.8");
    ASSERT_NE(init("raw:127.0.0.8"), nullptr) << rack_error;
    EXPECT_STREQ(rack_error, "Device: DI_VIDI_v3.0 rack_sim");
    // service mode asks for the packet stream with an empty mask
    EXPECT_EQ(requests_with(0x50000).size(), 1u);
    EXPECT_EQ(rack_get_clock(nullptr, nullptr, nullptr), 48);
}

}  // namespace
