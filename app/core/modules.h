// What the application reads off the rack's module descriptors (rack_modules).
#pragma once

#include <cstdint>

namespace app {

// The bridge modules present, or -1 when no slot holds a module.
int module_census();
// Bit s set when slot s has an active channel marked for saving.
uint32_t save_module_mask();
// The hardware version in the device listing ("Device: DI_VIDI_v%d."), 1 without one.
int hardware_version(const char* listing);

}  // namespace app
