// The library state the application's tests set by hand instead of running a rack:
// the ring's write position, the statistics snapshot and the clock limits. The only
// place in tests/app that reaches into the library's internals.
#pragma once

#include <cstdint>

#include "rack.h"
#include "rack_internal.h"

namespace lib_state {

inline void set_write_pos(uint32_t pos) { rack_internal::stream.write_pos = pos; }
inline void set_stats(const rack_stats& s) { rack_internal::stream.snapshot = s; }
inline rack_stats& stats() { return rack_internal::stream.snapshot; }
// Limits and divisor as rack_init leaves them; all 0 is "no rack initialised".
inline void set_clock(int min, int max, int divisor) {
    rack_internal::sample_clock.min = uint16_t(min);
    rack_internal::sample_clock.max = uint16_t(max);
    rack_internal::sample_clock.divisor = uint16_t(divisor);
}
inline void set_running(bool on) { rack_internal::sample_clock.running = on ? 1 : 0; }

}  // namespace lib_state
