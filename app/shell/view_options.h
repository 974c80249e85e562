// What the shell passes to the views when it builds them (through gui_parts,
// core/hooks.h).
#pragma once

#include "core/config.h"
#include "scope/scope.h"
#include "amplitude_spectrum/amplitude_spectrum.h"

namespace app {

struct scope_view_options {
    scope_setup_options setup;
    int px_per_div = 24;  // pixels of one grid division
    const char* vdiv_unit = "V";
    const char* offset_unit = "mV";
    const config_store* config = nullptr;  // "osc_channel_%d", "osc_time", "osc_trigger"
};

struct spectrum_view_options {
    spectrum_setup_options setup;
    int px_per_10db = 12;
};

}  // namespace app
