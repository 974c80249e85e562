// Signal synthesis: what each module converts at each scan position, and the codes
// its inputs give at a point in time.
#pragma once

#include <cstdint>

#include "rack_state.h"

namespace rack_sim {

// Per scan position: how a sample is converted and labelled.
struct pos_conv {
    double offset, scale;
    int chan;
    uint32_t tag;  // label << 24 | slot << 29
    double extra;  // bridge offset for the potentiometer in the scan word
};

struct slot_conv {
    bool active;
    bool wide;
    uint32_t max_code;
    pos_conv pos[32];
};

// The conversion of slot `slot` under the scan list `scan`: the sample at scan
// position p comes from the word the module's pipeline delay puts there.
void build_slot_conv(const rack_build& rack, int slot, const uint16_t scan[32], slot_conv& out);

// The modules' inputs, with noise seeded so that every run gives the same samples.
class synth {
public:
    synth(const rack_build& rack, uint64_t seed);
    void restart();
    // The code slot `slot` gives at scan position `pos` at time t (s into the run).
    uint32_t convert(const slot_conv& sc, int slot, int pos, double t);

private:
    const rack_build& rack_;
    const uint64_t seed_;
    uint64_t noise_[SLOTS][CHANNELS]{};
};

// The external sync input: a square wave starting high, or a constant level.
bool ext_sync_level(const config& cfg, double t);

// Uniform in [0, 1).
double unit01(uint64_t& state);

}  // namespace rack_sim
