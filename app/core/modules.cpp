/*
 * Reads facts off the rack's module descriptors: the count of bridge modules, which slots have
 * channels marked for saving, and the hardware version in the device listing.
 */
#include "core/modules.h"

#include <cstdio>

#include "core/encodings.h"
#include "rack.h"

namespace app {

int module_census() {
    int present = 0, bridges = 0;
    for (const rack_module& m : rack_modules) {
        if (m.type == 0) continue;
        ++present;
        if (rack_module_traits(m).bridge) ++bridges;
    }
    // An empty rack gives -1, while modules without bridges give 0.
    return present == 0 ? -1 : bridges;
}

namespace {
modules_state rec;
}

const modules_state& modules() { return rec; }
modules_state& modules_for_tests() { return rec; }

void set_save_module_mask(uint32_t mask) { rec.save_module_mask = mask; }

void update_save_mask(int slot) {
    if (slot < 0 || slot >= RACK_SLOTS) return;
    const rack_module& m = rack_modules[slot];
    // Clearing the bit first lets a slot drop out once its last saved channel is unmarked. Only
    // the first 32 channels are checked.
    rec.save_module_mask &= ~(1u << slot);
    for (int c = 0; c < m.n_channels && c < 32; ++c)
        if (channel_saved(m.channels[c].app_flags)) rec.save_module_mask |= 1u << slot;
}

int hardware_version(const char* listing) {
    int v = 0;
    if (std::sscanf(listing, "Device: DI_VIDI_v%d.", &v) == 1) return v;
    return 1;
}

}  // namespace app
