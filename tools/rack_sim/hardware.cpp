// The module types a rack can hold, what their scan words select, and the
// calibration their memory holds when they leave the factory.
#include <cstdio>
#include <cstring>
#include <string>

#include "byte_order.h"
#include "sim_model.h"

namespace rack_sim {

namespace {

const range_spec voltage_ranges[] = {{-10.24f, 10.24f}, {-2.56f, 2.56f}, {-0.64f, 0.64f}, {-0.16f, 0.16f}};
const range_spec early_voltage_ranges[] = {{-10.0f, 10.0f}, {-2.5f, 2.5f}, {-0.625f, 0.625f}, {-0.15625f, 0.15625f}};
const range_spec type17_ranges[] = {{-10.24f, 10.24f}, {-5.12f, 5.12f}};
const range_spec type34_ranges[] = {{-1.666f, 3.334f},     {-0.833f, 1.667f},       {-0.4165f, 0.8335f},
                                    {-0.20825f, 0.41675f}, {-0.104125f, 0.208375f}, {-0.0520625f, 0.1041875f}};
// mV; the widest is the float one step below 35.7132.
const range_spec bridge_ranges[] = {
    {-35.713196f, 35.713196f}, {-20.0f, 20.0f}, {-10.0f, 10.0f}, {-5.0f, 5.0f}, {-2.5f, 2.5f}};

const uint8_t type34_range_codes[6] = {0, 1, 2, 4, 6, 7};

//                          channel  range  codes  param  option  fixed  second table
const scan_layout voltage{0, 5, 6, 2, nullptr, 0, 0, 0, 0, 0, 0x20};
const scan_layout eight_channel{0, 3, 6, 2, nullptr, 0, 0, 3, 3, 0, 0};
const scan_layout four_channel{0, 2, 6, 2, nullptr, 0, 0, 2, 4, 0, 0};
const scan_layout one_channel{0, 0, 6, 2, nullptr, 0, 0, 0, 6, 0, 0};
const scan_layout wide{0, 5, 5, 3, nullptr, 0, 0, 0, 0, 0, 0};
const scan_layout coded_range{4, 5, 0, 3, type34_range_codes, 0, 0, 0, 0, 0x4000, 0};
const scan_layout bridge{0, 5, 5, 3, nullptr, 8, 8, 0, 0, 0, 0};

// First matching row wins: exact revisions stand before the catch-all of their type.
const std::vector<module_kind> kinds = {
    // type rev     ch  bits ranges                   two    inter  bridge pipe  on  param stretch r0    layout
    {10, 0, 0, 32, 16, 4, early_voltage_ranges, false, false, false, 3, 16, 0, 1.0f, true, voltage},
    {10, 2, 2, 32, 16, 4, voltage_ranges, false, true, false, 3, 16, 0, 1.0f, true, voltage},
    {10, 3, 3, 32, 16, 4, voltage_ranges, true, false, false, 3, 16, 0, 1.0f, true, voltage},
    {10, 0, 255, 32, 16, 4, voltage_ranges, false, false, false, 3, 16, 0, 1.0f, true, voltage},
    {11, 0, 255, 32, 16, 1, voltage_ranges, false, true, false, 3, 16, 0, 1.0f, true, voltage},
    {12, 0, 255, 8, 16, 4, voltage_ranges, false, false, false, 3, 8, 0, 1.0f, true, eight_channel},
    {15, 0, 255, 32, 16, 4, voltage_ranges, true, false, false, 3, 16, 0, 1.0f, true, voltage},
    {16, 0, 255, 4, 16, 4, voltage_ranges, false, false, false, 3, 4, 0, 1.0f, true, four_channel},
    {17, 0, 255, 16, 18, 2, type17_ranges, false, false, false, 4, 16, 0, 1.0f, true, wide},
    {31, 0, 255, 1, 16, 1, voltage_ranges, false, true, false, 3, 1, 0, 1.0f, true, one_channel},
    {34, 0, 255, 4, 16, 6, type34_ranges, false, false, false, 1, 4, 0, 1.0f, true, coded_range},
    // Bridges are calibrated over a wider span than their nominal range; the first
    // revision a hair narrower, its widest range excepted.
    {85, 0, 0, 16, 16, 5, bridge_ranges, false, false, true, 3, 16, 127, 0.999f, false, bridge},
    {85, 1, 255, 16, 16, 5, bridge_ranges, false, false, true, 3, 16, 127, 1.25f, true, bridge},
};

unsigned field(uint16_t w, uint8_t shift, uint8_t bits) { return (w >> shift) & ((1u << bits) - 1); }

uint16_t place(unsigned v, uint8_t shift, uint8_t bits) {
    return static_cast<uint16_t>((v & ((1u << bits) - 1)) << shift);
}

// Uniform in [-1, 1).
double unit(uint64_t& state) { return (splitmix64(state) >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

void put_f32(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    byte_order::put_le32(p, u);
}

float get_f32(const uint8_t* p) {
    uint32_t u = byte_order::get_le32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

size_t calib_offset(const module_kind& k, int table, int channel, int range) {
    return 16 + 8 * ((static_cast<size_t>(table) * k.channels + channel) * k.n_ranges + range);
}

}  // namespace

uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

const module_kind* find_module_kind(int type, int revision) {
    for (const module_kind& k : kinds)
        if (k.type == type && revision >= k.rev_lo && revision <= k.rev_hi) return &k;
    return nullptr;
}

const std::vector<module_kind>& module_kinds() { return kinds; }

int calib_image_size(const module_kind& k) { return 16 + 8 * k.channels * k.n_ranges * (k.two_tables ? 2 : 1); }

scan_select decode_scan_word(const module_kind& k, uint16_t w) {
    const scan_layout& l = k.layout;
    int ch = static_cast<int>(field(w, l.channel_shift, l.channel_bits));
    int r = static_cast<int>(field(w, l.range_shift, l.range_bits));
    if (l.range_codes) {
        int code = r;
        r = -1;
        for (int i = 0; i < k.n_ranges; ++i)
            if (l.range_codes[i] == code) r = i;
    }
    scan_select s{};
    s.channel = ch % k.channels;
    // A range field that names no range selects the first.
    s.range = r >= 0 && r < k.n_ranges ? r : 0;
    s.param = static_cast<int>(field(w, l.param_shift, l.param_bits));
    s.option = static_cast<int>(field(w, l.option_shift, l.option_bits));
    s.second_table = k.two_tables && (w & l.second_table) != 0;
    s.label = scan_label(k, ch);
    return s;
}

uint16_t encode_scan_word(const module_kind& k, int channel, int range, int param, int option, bool second_table) {
    const scan_layout& l = k.layout;
    int r = range >= 0 && range < k.n_ranges ? range : 0;
    unsigned code = l.range_codes ? l.range_codes[r] : static_cast<unsigned>(r);
    return static_cast<uint16_t>(l.fixed | place(static_cast<unsigned>(channel), l.channel_shift, l.channel_bits) |
                                 place(code, l.range_shift, l.range_bits) |
                                 place(static_cast<unsigned>(param), l.param_shift, l.param_bits) |
                                 place(static_cast<unsigned>(option), l.option_shift, l.option_bits) |
                                 (second_table ? l.second_table : 0));
}

void scan_list(const module_kind& k, int n, const channel_setting settings[32], uint16_t out[32]) {
    for (int i = 0; i < 32; ++i) {
        int c = (k.pipeline + i) & (n - 1);
        if (k.interleaved) {
            c *= 2;
            if (c > 31) c -= 31;
        }
        out[i] = encode_scan_word(k, c, settings[c].range, settings[c].param, settings[0].param, n > 16);
    }
}

void power_on_scan_list(const module_kind& k, uint16_t out[32]) {
    channel_setting settings[32];
    for (channel_setting& s : settings) s.param = k.power_on_param;
    scan_list(k, k.power_on_channels, settings, out);
}

int scan_label(const module_kind& k, int channel) {
    if (!k.interleaved) return channel;
    return (channel & 1) ? (channel + 31) / 2 : channel / 2;
}

std::vector<uint8_t> factory_image(const slot_spec& slot_cfg, int slot) {
    std::vector<uint8_t> img(16, 0);
    img[0] = static_cast<uint8_t>(slot_cfg.ident_type >= 0 ? slot_cfg.ident_type : slot_cfg.type);
    img[1] = static_cast<uint8_t>(slot_cfg.revision);
    std::string serial = slot_cfg.serial;
    if (serial.empty()) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "RS%d-%03d-%04d", slot, slot_cfg.type & 0xFF, 1000 + 37 * slot);
        serial = buf;
    }
    std::memcpy(img.data() + 2, serial.data(), serial.size() < 13 ? serial.size() : 13);

    const module_kind* k = find_module_kind(slot_cfg.type, slot_cfg.revision);
    if (slot_cfg.empty_calibration || !k) return img;
    img.resize(static_cast<size_t>(calib_image_size(*k)), 0);
    uint64_t rng = 0x5eed0000ull + static_cast<uint64_t>(slot) * 1315423911ull + slot_cfg.type * 2654435761ull +
                   slot_cfg.revision;
    const float full = k->adc_bits == 18 ? 262144.0f : 65536.0f;
    for (int t = 0; t < (k->two_tables ? 2 : 1); ++t)
        for (int c = 0; c < k->channels; ++c)
            for (int r = 0; r < k->n_ranges; ++r) {
                float span = k->ranges[r].max - k->ranges[r].min;
                float base = k->ranges[r].min;
                if (r != 0 || k->stretch_range0) {
                    span *= k->calib_stretch;
                    base *= k->calib_stretch;
                }
                float scale = span / full * static_cast<float>(1.0 + 0.001 * unit(rng));
                float offset = base + span * static_cast<float>(0.0005 * unit(rng));
                size_t at = calib_offset(*k, t, c, r);
                put_f32(&img[at], scale);
                put_f32(&img[at + 4], offset);
            }
    return img;
}

calib_entry image_calib(const std::vector<uint8_t>& image, const module_kind& k, int table, int channel, int range) {
    size_t at = calib_offset(k, table, channel, range);
    if (at + 8 > image.size()) return {0, 0};
    return {get_f32(&image[at]), get_f32(&image[at + 4])};
}

double bridge_balance_point(int slot, int channel) {
    // Two channels per module lie outside the potentiometer's 5..250, as worn bridges do.
    if (channel == 14) return 2.6;
    if (channel == 15) return 252.3;
    uint64_t rng = 0xb41a9ce0ull + static_cast<uint64_t>(slot) * 977 + channel;
    return 127.5 + 100.0 * unit(rng) + 0.37;
}

double bridge_offset_mv(int slot, int channel, int param) {
    constexpr double gain_mv_per_step = 0.15;
    return -gain_mv_per_step * (param - bridge_balance_point(slot, channel));
}

}  // namespace rack_sim
