// Unit texts and full-scale numbers, shared by the data table's max mode and the
// channel settings dialog's range list. Toolkit-free.
#pragma once

#include <cstddef>

namespace app {

constexpr int UNIT_COUNT = 33;
extern const char* const unit_names[UNIT_COUNT];
extern const char* const decimal_prefixes[8];  // exponents -12 to 9 in steps of 3

// Writes prefix, unit and suffix ("%s%s%s") into dst (size bytes, always terminated).
// The prefix is that of exp10 / 3 truncated toward zero; the number itself is never
// rescaled. An unknown unit reads "?", an exponent outside -14..11 gets no prefix.
void format_unit(char* dst, size_t size, int exp10, int unit, const char* suffix);

// A range's full scale as shown to the user: 35.7132 shows as 35, 10.24 as 10, 5.12 as
// 5, 2.56 as 2.5; other numbers unchanged.
double full_scale_round(float v);

}  // namespace app
