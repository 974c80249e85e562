// Shared by the spectrum tests: the spectrum's records under the names of their fields,
// traces set up as the oscilloscope hands them over, blocks filled through the
// per-sample hook, and names for parameterised cases.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>

#include "core/traces.h"
#include "amplitude_spectrum/amplitude_spectrum.h"

namespace spectrum_test {

inline app::spectrum_computation& blocks = app::spectrum_blocks_for_tests();
inline app::spectrum_input* const spectrum_inputs = blocks.spectrum_inputs;
inline double& db_ref = blocks.db_ref;
inline const double*& fft_window = blocks.fft_window;
inline double& window_rms = blocks.window_rms;
inline app::spectrum_view_record& view = app::spectrum_view_for_tests();
inline app::spectrum_panel* const spectrum_panels = view.spectrum_panels;
inline app::spectrum_state_t& spectrum_state = view.spectrum_state;

// Parameterised cases print as their names.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr double code_steps = 16777216.0;  // 2^24

// The set-up of a trace attached (or not) at `rate` Hz with a range of `span` units
// centred on 0: code 0 is -span/2, code 2^24 is +span/2.
inline app::trace_setup trace_of(double rate, double span, bool attached = true) {
    return app::trace_setup{attached, rate, span, -span / 2.0, span / code_steps};
}
// Trace t's block takes that set-up, as the oscilloscope's hook would hand it over.
inline void put_trace(int t, double rate, double span, bool attached = true) {
    spectrum_inputs[t].setup = trace_of(rate, span, attached);
}

inline uint32_t code_of(int t, double value) {
    const app::trace_setup& s = spectrum_inputs[t].setup;
    return static_cast<uint32_t>(std::llround((value - s.base) / s.gain));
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
