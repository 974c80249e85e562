// Shared by the spectrum tests: traces as the oscilloscope leaves them in osc_live,
// blocks filled through the per-sample hook, and names for parameterised cases.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>

#include "scope/scope.h"
#include "spectrum/spectrum.h"

namespace spectrum_test {

// Parameterised cases print as their names.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr double code_steps = 16777216.0;  // 2^24

// Trace t attached (or not) at `rate` Hz with a range of `span` units centred on 0:
// code 0 is -span/2, code 2^24 is +span/2.
inline void put_trace(int t, double rate, double span, bool attached = true) {
    app::osc_trace& live = app::osc_live[t];
    live = app::osc_trace{};
    live.flags = attached ? app::TRACE_ATTACHED : 0;
    live.period = rate > 0.0 ? 1.0 / rate : 0.0;
    live.span = span;
    live.base = -span / 2.0;
    live.gain = span / code_steps;
    live.slot = live.channel = attached ? 0 : -1;
}

inline uint32_t code_of(int t, double value) {
    const app::osc_trace& live = app::osc_live[t];
    return static_cast<uint32_t>(std::llround((value - live.base) / live.gain));
}

// Feeds samples j = 0 .. count - 1 of f(j) to trace t through the per-sample hook.
template <class F>
void feed(int t, int count, F f) {
    for (int j = 0; j < count; ++j) app::spectrum_add_sample(t, code_of(t, f(j)), 0.0);
}

// A sine of `amplitude` with `periods` whole periods in n samples, plus a DC level.
inline void feed_sine(int t, int n, double periods, double amplitude, double dc = 0.0) {
    feed(t, n, [&](int j) { return dc + amplitude * std::sin(2.0 * std::numbers::pi * periods * j / n); });
}

}  // namespace spectrum_test
