// The module types the library knows, one row each with everything that differs
// between types, and how an identity becomes a descriptor.
#include <cstring>

#include "rack_internal.h"

namespace rack_internal {

namespace {

constexpr uint16_t VOLT = 16;

const rack_range voltage_ranges[] = {
    {-10.24f, 10.24f, VOLT, 0}, {-2.56f, 2.56f, VOLT, 0}, {-0.64f, 0.64f, VOLT, 0}, {-0.16f, 0.16f, VOLT, 0}};
const rack_range early_voltage_ranges[] = {
    {-10.0f, 10.0f, VOLT, 0}, {-2.5f, 2.5f, VOLT, 0}, {-0.625f, 0.625f, VOLT, 0}, {-0.15625f, 0.15625f, VOLT, 0}};
const rack_range type17_ranges[] = {{-10.24f, 10.24f, VOLT, 0}, {-5.12f, 5.12f, VOLT, 0}};
const rack_range type34_ranges[] = {
    {-1.666f, 3.334f, VOLT, 0},         {-0.833f, 1.667f, VOLT, 0},         {-0.4165f, 0.8335f, VOLT, 0},
    {-0.20825f, 0.41675f, VOLT, 0},     {-0.104125f, 0.208375f, VOLT, 0}, {-0.0520625f, 0.1041875f, VOLT, 0}};
const rack_range bridge_ranges[] = {{-35.713196f, 35.713196f, VOLT, -3},
                                    {-20.0f, 20.0f, VOLT, -3},
                                    {-10.0f, 10.0f, VOLT, -3},
                                    {-5.0f, 5.0f, VOLT, -3},
                                    {-2.5f, 2.5f, VOLT, -3}};

const uint8_t type34_range_codes[6] = {0, 1, 2, 4, 6, 7};

// start, channel, range, codes, param, has param, option shift and mask, fixed, wide
constexpr scan_layout voltage_words{-1, 0, 6, nullptr, 0, false, 0, 0, 0, 0x20};
constexpr scan_layout type12_words{-1, 0, 6, nullptr, 0, false, 3, 0x07, 0, 0};
constexpr scan_layout type16_words{-1, 0, 6, nullptr, 0, false, 2, 0x0F, 0, 0};
constexpr scan_layout type31_words{-1, 0, 6, nullptr, 0, false, 0, 0x3F, 0, 0};
constexpr scan_layout type17_words{-1, 0, 5, nullptr, 0, false, 0, 0, 0, 0};
constexpr scan_layout type34_words{1, 4, 0, type34_range_codes, 0, false, 0, 0, 0x4000, 0};
constexpr scan_layout bridge_words{-1, 0, 5, nullptr, 8, true, 0, 0, 0, 0};

constexpr calib_rule PLAIN = calib_rule::plain;

constexpr module_traits PLAIN_TYPE{};
constexpr module_traits SENSORS{false, module_param::none, 0, 0, module_options::sensor_power, 4};
constexpr module_traits LIGHTS{false, module_param::none, 0, 0, module_options::light_disable, 2};
constexpr module_traits CAPACITANCE{false, module_param::capacitance, 0, 255, module_options::none, 0};
constexpr module_traits BRIDGE{true, module_param::potentiometer, 5, 250, module_options::none, 0};

// First matching row wins, so exact revisions stand before catch-alls.
const catalogue_row catalogue[] = {
    // type, revisions, max ch, ranges, bits, initial ch, flags, min divisor, range table, scan words, calibration,
    // what the application offers
    {10, 0, 0, 32, 4, 16, 16, 0x00, 192, early_voltage_ranges, &voltage_words, PLAIN, PLAIN_TYPE},
    {10, 2, 2, 32, 4, 16, 16, 0x51, 96, voltage_ranges, &voltage_words, PLAIN, PLAIN_TYPE},
    {10, 3, 3, 32, 4, 16, 16, 0x31, 96, voltage_ranges, &voltage_words, PLAIN, PLAIN_TYPE},
    {10, 0, 255, 32, 4, 16, 16, 0x11, 96, voltage_ranges, &voltage_words, PLAIN, PLAIN_TYPE},
    {11, 0, 255, 32, 1, 16, 16, 0x51, 96, voltage_ranges, &voltage_words, PLAIN, PLAIN_TYPE},
    {12, 0, 255, 8, 4, 16, 8, 0x00, 192, voltage_ranges, &type12_words, PLAIN, LIGHTS},
    {15, 0, 255, 32, 4, 16, 16, 0x31, 96, voltage_ranges, &voltage_words, PLAIN, PLAIN_TYPE},
    {16, 0, 255, 4, 4, 16, 4, 0x11, 96, voltage_ranges, &type16_words, PLAIN, SENSORS},
    {17, 0, 255, 16, 2, 18, 16, 0x92, 48, type17_ranges, &type17_words, PLAIN, PLAIN_TYPE},
    {31, 0, 255, 1, 1, 16, 1, 0x51, 96, voltage_ranges, &type31_words, PLAIN, CAPACITANCE},
    {34, 0, 255, 4, 6, 16, 4, 0x11, 96, type34_ranges, &type34_words, PLAIN, PLAIN_TYPE},
    {85, 0, 0, 16, 5, 16, 16, 0x00, 192, bridge_ranges, &bridge_words, calib_rule::bridge, BRIDGE},
    {85, 1, 255, 16, 5, 16, 16, 0x11, 96, bridge_ranges, &bridge_words, calib_rule::bridge, BRIDGE},
};

constexpr int BRIDGE_POT_CHANNELS = 16;
constexpr uint8_t BRIDGE_POT_START = 127;

}  // namespace

const catalogue_row* catalogue_find(int type, int revision) {
    for (const catalogue_row& row : catalogue)
        if (row.type == type && revision >= row.rev_lo && revision <= row.rev_hi) return &row;
    return nullptr;
}

bool catalogue_fill(rack_module* m, const module_ident& id) {
    const catalogue_row* row = catalogue_find(id.type, id.revision);
    if (!row) return false;
    std::memset(m, 0, sizeof *m);
    m->type = id.type;
    m->revision = id.revision;
    std::memcpy(m->serial, id.serial, 13);
    m->serial[13] = 0;
    m->adc_bits = row->adc_bits;
    m->max_channels = row->max_channels;
    m->n_ranges = row->n_ranges;
    m->n_channels = row->n_channels < row->max_channels ? row->n_channels : row->max_channels;
    m->flags = row->flags;
    m->min_divisor = row->min_divisor;
    m->ranges = row->ranges;
    if (row->traits.bridge)
        for (int ch = 0; ch < BRIDGE_POT_CHANNELS; ++ch) m->channels[ch].param = BRIDGE_POT_START;
    return true;
}

int calib_share_size(const rack_module& m) {
    int sets = (m.flags & MODULE_TWO_CALIB) ? 2 : 1;
    return 16 + 8 * m.max_channels * m.n_ranges * sets;
}

bool is_bridge(const rack_module& m) {
    const catalogue_row* row = m.type ? catalogue_find(m.type, m.revision) : nullptr;
    return row && row->traits.bridge;
}

void compute_calibration(const rack_module& m, uint8_t* share) {
    const catalogue_row* row = catalogue_find(m.type, m.revision);
    rack_calib* table = reinterpret_cast<rack_calib*>(share + 16);
    const float codes = float(1u << m.adc_bits);
    for (int r = 0; r < m.n_ranges; ++r) {
        float span = m.ranges[r].max - m.ranges[r].min;
        float base = m.ranges[r].min;
        if (row && row->calibration == calib_rule::bridge) {
            if (m.revision != 0) {
                base *= 1.25f;
                span *= 1.25f;
            } else if (r != 0) {
                base *= 0.999f;
                span *= 0.999f;
            }
        }
        table[r] = rack_calib{span / codes, base};
    }
    for (int ch = 1; ch < m.max_channels; ++ch)
        std::memcpy(&table[ch * m.n_ranges], &table[0], sizeof(rack_calib) * size_t(m.n_ranges));
    if (m.flags & MODULE_TWO_CALIB) {
        size_t size = sizeof(rack_calib) * size_t(m.max_channels) * size_t(m.n_ranges);
        std::memcpy(reinterpret_cast<uint8_t*>(table) + size, table, size);
    }
    std::memcpy(share, &m, 16);
}

}  // namespace rack_internal

module_traits rack_module_traits(const rack_module& m) {
    const rack_internal::catalogue_row* row = m.type ? rack_internal::catalogue_find(m.type, m.revision) : nullptr;
    return row ? row->traits : module_traits{};
}

// Controllers from version 3 on send the packet stream, whose auxiliary word carries the
// external sync input; the frame stream of versions 1 and 2 does not.
bool rack_has_sync_input(int hardware_version) { return hardware_version > 2; }
