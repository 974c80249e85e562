#include "synthesis.h"

#include <cmath>

namespace rack_sim {

double unit01(uint64_t& state) { return (splitmix64(state) >> 11) * (1.0 / 9007199254740992.0); }

void build_slot_conv(const rack_build& rack, int slot, const uint16_t scan[32], slot_conv& out) {
    out.active = rack.kind[slot] != nullptr;
    if (!out.active) return;
    const module_kind& m = *rack.kind[slot];
    out.wide = m.adc_bits == 18;
    out.max_code = (1u << m.adc_bits) - 1;
    for (int p = 0; p < 32; ++p) {
        scan_select sel = decode_scan_word(m, scan[(p - m.pipeline) & 31]);
        calib_entry c = image_calib(rack.factory[slot], m, sel.second_table ? 1 : 0, sel.channel, sel.range);
        pos_conv& pc = out.pos[p];
        pc.scale = c.scale != 0 ? c.scale : 1.0;
        pc.offset = c.offset;
        pc.chan = sel.channel;
        pc.tag = static_cast<uint32_t>(sel.label & 31) << 24 | static_cast<uint32_t>(slot) << 29;
        pc.extra = m.bridge ? bridge_offset_mv(slot, sel.channel, sel.param) : 0.0;
    }
}

synth::synth(const rack_build& rack, uint64_t seed) : rack_(rack), seed_(seed) { restart(); }

void synth::restart() {
    for (int s = 0; s < SLOTS; ++s)
        for (int c = 0; c < CHANNELS; ++c) noise_[s][c] = seed_ * 0x100 + s * 32 + c;
}

uint32_t synth::convert(const slot_conv& sc, int slot, int pos, double t) {
    const pos_conv& pc = sc.pos[pos];
    const signal_spec& g = rack_.signals[slot][pc.chan];
    double v = g.dc + pc.extra;
    if (g.sine_amp != 0) v += g.sine_amp * std::sin(2 * M_PI * g.sine_freq * t + g.sine_phase);
    if (g.square_amp != 0) {
        double ph = g.square_freq * t;
        v += (ph - std::floor(ph)) < 0.5 ? g.square_amp : -g.square_amp;
    }
    if (g.noise_amp != 0) v += g.noise_amp * (2 * unit01(noise_[slot][pc.chan]) - 1);
    double code = std::nearbyint((v - pc.offset) / pc.scale);
    if (!(code > 0)) return 0;
    if (code > sc.max_code) return sc.max_code;
    return static_cast<uint32_t>(code);
}

bool ext_sync_level(const config& cfg, double t) {
    if (cfg.ext_sync_hz <= 0) return cfg.ext_sync_high;
    double ph = cfg.ext_sync_hz * t;
    return ph - std::floor(ph) < 0.5;
}

}  // namespace rack_sim
