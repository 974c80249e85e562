/*
 * Holds the unit name and decimal prefix tables, builds a unit label from an exponent and a unit
 * index, and rounds a range's full scale to the number shown for it.
 */
#include "core/units.h"

#include <cstdio>


namespace app {

const char* const unit_names[UNIT_COUNT] = {
    "",   "m",  "kg",  "s",  "A",  "K",  "mol", "cd",    "rad",  "sr", "Hz",
    "N",  "Pa", "J",   "W",  "C",  "V",  "F",   "Ohm",   "S",    "Wb", "T",
    "H",  "°C", "lm",  "lx", "Bg", "Gy", "Sv",  "kat",   "MPa",  "mkm/m", "mV/V",
};

const char* const decimal_prefixes[8] = {"p", "n", "\u00b5", "m", "", "k", "M", "G"};

void format_unit(char* dst, size_t size, int exp10, int unit, const char* suffix) {
    // Division truncates toward zero, so exp10 = -4 gives q = -1 and "m", while -2 gives q = 0 and
    // no prefix.
    const int q = exp10 / 3;
    const char* prefix = (q >= -4 && q <= 3) ? decimal_prefixes[q + 4] : "";
    const char* name = (unit >= 0 && unit < UNIT_COUNT) ? unit_names[unit] : "?";
    std::snprintf(dst, size, "%s%s%s", prefix, name, suffix ? suffix : "");
}

double full_scale_round(float v) {
    // The first test in single precision: the bridge range's 35.713196 is a float.
    if (v > 35.0f && v < 36.0f) return 35;
    const double d = v;
    if (d > 9.9 && d < 10.3) return 10;
    if (d > 4.9 && d < 5.2) return 5;
    if (d > 2.4 && d < 2.6) return 2.5;
    return d;
}


}  // namespace app
