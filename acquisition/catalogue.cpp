// The module types the library knows, and how an identity becomes a descriptor.
#include "rack_internal.h"

#include <cstring>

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

struct catalogue_row {
    uint8_t type;
    int rev_lo, rev_hi;  // revisions this row covers
    int8_t max_channels;
    int8_t n_ranges;
    uint8_t adc_bits;
    int8_t n_channels;
    uint16_t flags;
    uint16_t min_divisor;
    const rack_range* ranges;
};

// First matching row wins, so exact revisions stand before catch-alls.
const catalogue_row catalogue[] = {
    {10, 0, 0, 32, 4, 16, 16, 0x00, 192, early_voltage_ranges},
    {10, 2, 2, 32, 4, 16, 16, 0x51, 96, voltage_ranges},
    {10, 3, 3, 32, 4, 16, 16, 0x31, 96, voltage_ranges},
    {10, 0, 255, 32, 4, 16, 16, 0x11, 96, voltage_ranges},
    {11, 0, 255, 32, 1, 16, 16, 0x51, 96, voltage_ranges},
    {12, 0, 255, 8, 4, 16, 8, 0x00, 192, voltage_ranges},
    {15, 0, 255, 32, 4, 16, 16, 0x31, 96, voltage_ranges},
    {16, 0, 255, 4, 4, 16, 4, 0x11, 96, voltage_ranges},
    {17, 0, 255, 16, 2, 18, 16, 0x92, 48, type17_ranges},
    {31, 0, 255, 1, 1, 16, 1, 0x51, 96, voltage_ranges},
    {34, 0, 255, 4, 6, 16, 4, 0x11, 96, type34_ranges},
    {85, 0, 0, 16, 5, 16, 16, 0x00, 192, bridge_ranges},
    {85, 1, 255, 16, 5, 16, 16, 0x11, 96, bridge_ranges},
};

}  // namespace

bool catalogue_fill(rack_module* m, const module_ident& id) {
    for (const catalogue_row& row : catalogue) {
        if (row.type != id.type || id.revision < row.rev_lo || id.revision > row.rev_hi) continue;
        std::memset(m, 0, sizeof *m);
        m->type = id.type;
        m->revision = id.revision;
        std::memcpy(m->serial, id.serial, 13);
        m->serial[13] = 0;
        m->adc_bits = row.adc_bits;
        m->max_channels = row.max_channels;
        m->n_ranges = row.n_ranges;
        m->n_channels = row.n_channels;
        m->flags = row.flags;
        m->min_divisor = row.min_divisor;
        m->ranges = row.ranges;
        if (row.type == 85)
            for (int ch = 0; ch < 16; ++ch) m->channels[ch].param = 127;
        return true;
    }
    return false;
}

int calib_share_size(const rack_module& m) {
    int sets = (m.flags & MODULE_TWO_CALIB) ? 2 : 1;
    return 16 + 8 * m.max_channels * m.n_ranges * sets;
}
