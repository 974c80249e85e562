// What the shell passes to the oscilloscope view when it builds it.
#pragma once

namespace app {

// One volts/div step; the table ends with a row whose label is null.
struct vdiv_step {
    const char* label;
    float volts;
};
extern const vdiv_step vdiv_steps[];

}  // namespace app
