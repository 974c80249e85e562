#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_model.h"

namespace rack_sim {

uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

namespace {

// Uniform in [-1, 1).
double unit(uint64_t& state) { return (splitmix64(state) >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

void put_f32(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

float get_f32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

}  // namespace

bool lookup_module(int type, int revision, rack_module* out) {
    if (type <= 0 || type > 254 || revision < 0 || revision > 255) return false;
    module_ident id{};
    id.type = static_cast<uint8_t>(type);
    id.revision = static_cast<uint8_t>(revision);
    return catalogue_fill(out, id);
}

int scan_start(const rack_module& m) {
    if (m.type == 34) return 1;
    return (m.flags & MODULE_IFACE_MASK) == 2 ? 4 : 3;
}

void library_scan_list(const rack_module& m, uint16_t out[32]) {
    rack_module one = m;
    if (one.n_channels <= 0) one.n_channels = 1;
    for (int i = 0; i < 32; ++i) out[i] = scan_list_word(one, i);
}

scan_select decode_scan_word(const rack_module& m, uint16_t w) {
    int k = 0, r = 0, param = 0;
    bool second = false;
    switch (m.type) {
    case 85:
        k = w & 31;
        r = (w >> 5) & 7;
        param = w >> 8;
        break;
    case 17:
        k = w & 31;
        r = (w >> 5) & 7;
        break;
    case 34: {
        static const int range_of_code[8] = {0, 1, 2, 0, 3, 0, 4, 5};
        k = (w >> 4) & 31;
        r = range_of_code[w & 7];
        break;
    }
    case 12: k = w & 7; r = (w >> 6) & 3; break;
    case 16: k = w & 3; r = (w >> 6) & 3; break;
    case 31: k = 0; r = (w >> 6) & 3; break;
    default:
        k = w & 31;
        r = (w >> 6) & 3;
        second = (w & 0x20) != 0;
        break;
    }
    scan_select s{};
    // The library numbers interleaved channels in scan order: undo its doubling.
    s.label = (m.flags & MODULE_INTERLEAVED) ? ((k & 1) ? (k + 31) / 2 : k / 2) : k;
    s.channel = m.max_channels > 0 ? k % m.max_channels : 0;
    s.range = r < m.n_ranges ? r : m.n_ranges - 1;
    s.param = param;
    s.second_table = second && (m.flags & MODULE_TWO_CALIB);
    return s;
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

    rack_module m;
    if (slot_cfg.empty_calibration || !lookup_module(slot_cfg.type, slot_cfg.revision, &m)) return img;
    int tables = (m.flags & MODULE_TWO_CALIB) ? 2 : 1;
    img.resize(static_cast<size_t>(calib_share_size(m)), 0);
    uint64_t rng = 0x5eed0000ull + static_cast<uint64_t>(slot) * 1315423911ull + slot_cfg.type * 2654435761ull +
                   slot_cfg.revision;
    for (int t = 0; t < tables; ++t)
        for (int c = 0; c < m.max_channels; ++c)
            for (int r = 0; r < m.n_ranges; ++r) {
                float span = m.ranges[r].max - m.ranges[r].min;
                float base = m.ranges[r].min;
                // Bridge modules are calibrated over a wider span than their nominal range.
                if (m.type == 85 && m.revision != 0) {
                    span *= 1.25f;
                    base *= 1.25f;
                } else if (m.type == 85 && r != 0) {
                    span *= 0.999f;
                    base *= 0.999f;
                }
                float full = m.adc_bits == 18 ? 262144.0f : 65536.0f;
                float scale = span / full * static_cast<float>(1.0 + 0.001 * unit(rng));
                float offset = base + span * static_cast<float>(0.0005 * unit(rng));
                size_t at = 16 + 8 * (static_cast<size_t>(t) * m.max_channels * m.n_ranges + c * m.n_ranges + r);
                put_f32(&img[at], scale);
                put_f32(&img[at + 4], offset);
            }
    return img;
}

rack_calib image_calib(const std::vector<uint8_t>& image, const rack_module& m, int table, int channel,
                       int range) {
    size_t at = 16 + 8 * (static_cast<size_t>(table) * m.max_channels * m.n_ranges + channel * m.n_ranges + range);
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

void fill_default_signals(slot_spec& slot_cfg, int slot) {
    rack_module m;
    slot_cfg.signals = {};
    if (!lookup_module(slot_cfg.type, slot_cfg.revision, &m)) return;
    double lo = m.ranges[0].min, hi = m.ranges[0].max;
    double mid = (lo + hi) / 2, half = (hi - lo) / 2;
    bool bridge = slot_cfg.type == 85;
    for (int c = 0; c < m.max_channels; ++c) {
        signal_spec& s = slot_cfg.signals[c];
        s.sine_phase = 0.4 * c;
        s.noise_amp = half * 0.002;
        if (bridge) {
            // A bridge at rest: its output is set by the potentiometer, with noise well
            // below one potentiometer step so that balancing can be seen to converge.
            s.noise_amp = half * 0.0003;
            continue;
        }
        s.dc = mid + half * 0.05 * ((c % 5) - 2);
        s.sine_amp = half * (0.15 + 0.05 * (c % 8));
        s.sine_freq = 0.5 * (1 + c) * (1 + 0.25 * slot);
        if (c % 4 == 3) {
            s.square_amp = half * 0.2;
            s.square_freq = 2 + 0.5 * c;
        }
    }
}

config default_rack() {
    config cfg;
    const int types[SLOTS][2] = {{10, 2}, {17, 0}, {85, 1}, {34, 0}, {12, 0}, {16, 0}, {0, 0}, {15, 0}};
    for (int s = 0; s < SLOTS; ++s) {
        cfg.slots[s].type = types[s][0];
        cfg.slots[s].revision = types[s][1];
    }
    return cfg;
}

}  // namespace rack_sim
