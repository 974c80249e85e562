// What the application reads off the rack's module descriptors (rack_modules).
#pragma once

#include <cstdint>

namespace app {

// The bridge modules present, or -1 when no slot holds a module.
int module_census();

// Bit s set when slot s has channels marked for saving: which slots a recording
// describes. Built from the stored module settings and kept by the channel settings
// dialog.
struct modules_state {
    uint32_t save_module_mask = 0;
};
const modules_state& modules();
// Tests only: the record itself, to set up a case or reset it (= {}).
modules_state& modules_for_tests();
inline uint32_t save_module_mask() { return modules().save_module_mask; }
void set_save_module_mask(uint32_t mask);
// Slot s is marked when one of its active channels is marked for saving.
void update_save_mask(int slot);
// The hardware version in the device listing ("Device: DI_VIDI_v%d."), 1 without one.
int hardware_version(const char* listing);

}  // namespace app
