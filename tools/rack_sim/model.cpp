// The inputs the simulated modules see, and the default rack.
#include "sim_model.h"

namespace rack_sim {

void fill_default_signals(slot_spec& slot_cfg, int slot) {
    slot_cfg.signals = {};
    const module_kind* k = find_module_kind(slot_cfg.type, slot_cfg.revision);
    if (!k) return;
    double lo = k->ranges[0].min, hi = k->ranges[0].max;
    double mid = (lo + hi) / 2, half = (hi - lo) / 2;
    for (int c = 0; c < k->channels; ++c) {
        signal_spec& s = slot_cfg.signals[c];
        s.sine_phase = 0.4 * c;
        s.noise_amp = half * 0.002;
        if (k->bridge) {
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
