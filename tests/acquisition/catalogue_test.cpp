#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rack_internal.h"

using namespace rack_internal;

namespace {

module_ident ident(int type, int revision, const char* serial = "SN12345678901") {
    module_ident id{};
    id.type = uint8_t(type);
    id.revision = uint8_t(revision);
    std::strncpy(id.serial, serial, sizeof id.serial);
    return id;
}

struct catalogue_case {
    int type, revision;
    int max_channels, n_ranges, adc_bits, n_channels, flags, min_divisor, share;
    float range0_min, range0_max;
};

const catalogue_case catalogue_cases[] = {
    {10, 0, 32, 4, 16, 16, 0x00, 192, 16 + 8 * 32 * 4, -10.0f, 10.0f},
    {10, 1, 32, 4, 16, 16, 0x11, 96, 16 + 8 * 32 * 4, -10.24f, 10.24f},
    {10, 2, 32, 4, 16, 16, 0x51, 96, 1040, -10.24f, 10.24f},
    {10, 3, 32, 4, 16, 16, 0x31, 96, 2064, -10.24f, 10.24f},
    {10, 7, 32, 4, 16, 16, 0x11, 96, 1040, -10.24f, 10.24f},
    {11, 0, 32, 1, 16, 16, 0x51, 96, 16 + 8 * 32, -10.24f, 10.24f},
    {12, 5, 8, 4, 16, 8, 0x00, 192, 16 + 8 * 8 * 4, -10.24f, 10.24f},
    {15, 0, 32, 4, 16, 16, 0x31, 96, 16 + 2 * 8 * 32 * 4, -10.24f, 10.24f},
    {16, 0, 4, 4, 16, 4, 0x11, 96, 16 + 8 * 4 * 4, -10.24f, 10.24f},
    {17, 0, 16, 2, 18, 16, 0x92, 48, 16 + 8 * 16 * 2, -10.24f, 10.24f},
    {31, 0, 1, 1, 16, 1, 0x51, 96, 16 + 8, -10.24f, 10.24f},
    {34, 0, 4, 6, 16, 4, 0x11, 96, 16 + 8 * 4 * 6, -1.666f, 3.334f},
    {85, 0, 16, 5, 16, 16, 0x00, 192, 656, -35.713196f, 35.713196f},
    {85, 1, 16, 5, 16, 16, 0x11, 96, 656, -35.713196f, 35.713196f},
};

TEST(catalogue, fills_descriptors_by_type_and_revision) {
    for (const catalogue_case& c : catalogue_cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " rev " << c.revision);
        rack_module m;
        std::memset(&m, 0xAB, sizeof m);
        ASSERT_TRUE(catalogue_fill(&m, ident(c.type, c.revision)));
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.revision, c.revision);
        EXPECT_STREQ(m.serial, "SN12345678901");
        EXPECT_EQ(m.max_channels, c.max_channels);
        EXPECT_EQ(m.n_ranges, c.n_ranges);
        EXPECT_EQ(m.adc_bits, c.adc_bits);
        EXPECT_EQ(m.n_channels, c.n_channels);
        EXPECT_EQ(m.flags, c.flags);
        EXPECT_EQ(m.min_divisor, c.min_divisor);
        EXPECT_EQ(m.rate, 0.0);
        EXPECT_EQ(calib_share_size(m), c.share);
        EXPECT_EQ(m.ranges[0].min, c.range0_min);
        EXPECT_EQ(m.ranges[0].max, c.range0_max);
        EXPECT_EQ(m.ranges[0].unit, 16);
        EXPECT_EQ(m.ranges[0].exp10, c.type == 85 ? -3 : 0);
        EXPECT_EQ(m.channels[0].param, c.type == 85 ? 127 : 0);
        EXPECT_EQ(m.channels[16].param, 0);
        EXPECT_EQ(m.calib, nullptr);
    }
}

TEST(catalogue, serial_keeps_thirteen_characters_and_a_terminator) {
    module_ident id = ident(12, 0);
    std::memset(id.serial, 'X', sizeof id.serial);
    rack_module m;
    ASSERT_TRUE(catalogue_fill(&m, id));
    EXPECT_EQ(std::strlen(m.serial), 13u);
}

TEST(catalogue, unknown_types_are_refused) {
    rack_module m;
    for (int type : {0, 1, 13, 18, 84, 86, 255}) EXPECT_FALSE(catalogue_fill(&m, ident(type, 0))) << type;
}

TEST(catalogue, range_tables_hold_their_documented_values) {
    rack_module m;
    ASSERT_TRUE(catalogue_fill(&m, ident(34, 0)));
    const float t34[6][2] = {{-1.666f, 3.334f},     {-0.833f, 1.667f},       {-0.4165f, 0.8335f},
                             {-0.20825f, 0.41675f}, {-0.104125f, 0.208375f}, {-0.0520625f, 0.1041875f}};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(m.ranges[r].min, t34[r][0]);
        EXPECT_EQ(m.ranges[r].max, t34[r][1]);
    }
    ASSERT_TRUE(catalogue_fill(&m, ident(85, 0)));
    EXPECT_EQ(m.ranges[0].max, std::nextafter(35.7132f, 0.0f));
    EXPECT_EQ(m.ranges[4].max, 2.5f);
    ASSERT_TRUE(catalogue_fill(&m, ident(17, 0)));
    EXPECT_EQ(m.ranges[1].max, 5.12f);
    ASSERT_TRUE(catalogue_fill(&m, ident(10, 0)));
    EXPECT_EQ(m.ranges[3].min, -0.15625f);
}

// ---- scan lists ----

rack_module module(int type, int revision, int n_channels) {
    rack_module m;
    catalogue_fill(&m, ident(type, revision));
    m.n_channels = int8_t(n_channels);
    return m;
}

TEST(scan_list, type34_starts_at_channel_1_with_range_codes) {
    rack_module m = module(34, 0, 4);
    const int ranges[4] = {0, 1, 3, 5};
    for (int k = 0; k < 4; ++k) m.channels[k].range = int8_t(ranges[k]);
    EXPECT_EQ(scan_list_word(m, 0), 0x4011);
    EXPECT_EQ(scan_list_word(m, 1), 0x4024);
    EXPECT_EQ(scan_list_word(m, 2), 0x4037);
    EXPECT_EQ(scan_list_word(m, 3), 0x4000);
    EXPECT_EQ(scan_list_word(m, 4), 0x4011);
}

TEST(scan_list, bridge_word_carries_range_and_potentiometer) {
    rack_module m = module(85, 1, 16);
    for (int k = 0; k < 16; ++k) m.channels[k].range = 2;
    EXPECT_EQ(scan_list_word(m, 0), 0x7F43);
    EXPECT_EQ(scan_list_word(m, 13), 0x7F40);
}

TEST(scan_list, interleaved_order_with_32_channels) {
    rack_module m = module(10, 2, 32);  // flags 0x51: interleaved, start 3
    std::vector<int> order;
    for (int i = 0; i < 32; ++i) order.push_back(scan_list_word(m, i) & 31);
    std::vector<int> want;
    for (int k = 6; k <= 30; k += 2) want.push_back(k);
    for (int k = 1; k <= 31; k += 2) want.push_back(k);
    for (int k : {0, 2, 4}) want.push_back(k);
    EXPECT_EQ(order, want);
    EXPECT_EQ(scan_list_word(m, 0) & 0x20, 0x20);  // more than 16 channels
}

TEST(scan_list, interleaved_order_doubles_indices_up_to_16_channels) {
    rack_module m = module(11, 0, 8);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(scan_list_word(m, i) & 31, 2 * ((3 + i) & 7)) << i;
    EXPECT_EQ(scan_list_word(m, 0) & 0x20, 0);
}

TEST(scan_list, module_option_byte_goes_into_every_word) {
    struct row {
        int type, n, range, option;
        uint16_t word0;
    };
    const row rows[] = {
        {12, 8, 1, 5, uint16_t(3 | 1 << 6 | 5 << 3)},
        {16, 4, 2, 3, uint16_t(3 | 2 << 6 | 3 << 2)},
        {31, 1, 0, 7, uint16_t(0 | 7)},
        {17, 16, 1, 0, uint16_t(4 | 1 << 5)},  // interface code 2 starts at 4
        {15, 32, 3, 0, uint16_t(3 | 3 << 6 | 0x20)},
        // an option byte too wide for its field never reaches the range bits
        {12, 8, 1, 0xFF, uint16_t(3 | 1 << 6 | 7 << 3)},
        {16, 4, 2, 0xFF, uint16_t(3 | 2 << 6 | 15 << 2)},
        {31, 1, 0, 0xFF, uint16_t(0 | 0x3F)},
    };
    for (const row& r : rows) {
        rack_module m = module(r.type, 0, r.n);
        for (int k = 0; k < 32; ++k) m.channels[k].range = int8_t(r.range);
        m.channels[0].param = uint8_t(r.option);
        EXPECT_EQ(scan_list_word(m, 0), r.word0) << "type " << r.type << ", option " << r.option;
    }
}

}  // namespace
