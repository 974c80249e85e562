// Unit texts, full-scale numbers and the search for a free trace.
#include <gtest/gtest.h>

#include <string>

#include "core/units.h"

using namespace app;

namespace {

struct unit_case {
    const char* name;
    int exp10;
    int unit;
    const char* suffix;
    const char* text;
};

TEST(FormatUnit, PrefixFromTheTruncatedThirdOfTheExponent) {
    const unit_case cases[] = {
        {"volt", 0, 16, "", "V"},
        {"millivolt", -3, 16, "", "mV"},
        {"micro sign", -6, 16, "", "\u00b5V"},
        {"pico, lowest prefix", -12, 4, "", "pA"},
        {"giga, highest prefix", 9, 10, "", "GHz"},
        {"-14 still pico", -14, 16, "", "pV"},
        {"11 still giga", 11, 16, "", "GV"},
        {"-15 beyond the prefixes", -15, 16, "", "V"},
        {"12 beyond the prefixes", 12, 16, "", "V"},
        {"-1 no prefix", -1, 16, "", "V"},
        {"-2 no prefix", -2, 16, "", "V"},
        {"-4 milli", -4, 16, "", "mV"},
        {"empty unit", 3, 0, "", "k"},
        {"last unit", 0, 32, "", "mV/V"},
        {"degrees", 0, 23, "", "\u00b0C"},
        {"unknown unit", 0, 33, "", "?"},
        {"negative unit", 0, -1, "", "?"},
        {"suffix", -3, 16, "|", "mV|"},
    };
    for (const unit_case& c : cases) {
        char buf[32];
        format_unit(buf, sizeof buf, c.exp10, c.unit, c.suffix);
        EXPECT_STREQ(buf, c.text) << c.name;
    }
}

TEST(FormatUnit, StaysWithinItsBuffer) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    format_unit(buf, 3, -3, 32, "suffix");
    EXPECT_STREQ(buf, "mm");
    EXPECT_EQ(buf[3], 'x');
}

struct scale_case {
    const char* name;
    float v;
    double shown;
};

TEST(FullScale, RoundsTheCatalogueRangesAndLeavesOthers) {
    const scale_case cases[] = {
        {"bridge range 35.713196", 35.713196f, 35},
        {"35 itself", 35.0f, 35},
        {"36 itself", 36.0f, 36},
        {"10.24", 10.24f, 10},
        {"9.9 itself", 9.9f, 9.9f},
        {"10.3 itself", 10.3f, 10.3f},
        {"5.12", 5.12f, 5},
        {"the float nearest 4.9 lies above it", 4.9f, 5},
        {"4.89 unchanged", 4.89f, 4.89f},
        {"2.56", 2.56f, 2.5},
        {"0.64 unchanged", 0.64f, 0.64f},
        {"3.334 unchanged", 3.334f, 3.334f},
        {"span of type 34 range 0", 5.0f, 5},
        {"negative unchanged", -10.24f, -10.24f},
    };
    for (const scale_case& c : cases) EXPECT_EQ(full_scale_round(c.v), c.shown) << c.name;
}

}  // namespace
