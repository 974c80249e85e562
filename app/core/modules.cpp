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
    return present == 0 ? -1 : bridges;
}

uint32_t save_module_mask() {
    uint32_t mask = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        for (int c = 0; c < m.n_channels && c < 32; ++c)
            if (channel_saved(m.channels[c].app_flags)) mask |= 1u << s;
    }
    return mask;
}

int hardware_version(const char* listing) {
    int v = 0;
    if (std::sscanf(listing, "Device: DI_VIDI_v%d.", &v) == 1) return v;
    return 1;
}

}  // namespace app
