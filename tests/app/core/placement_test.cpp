// Where a window restored from the configuration may go.
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

#include "core/placement.h"

using namespace app;

namespace {

struct placement_case {
    const char* name;
    rect stored, placed;
};

// Test lists and failures show the case's name, not a dump of its bytes.
void PrintTo(const placement_case& c, std::ostream* os) { *os << c.name; }

struct window_placement : ::testing::TestWithParam<placement_case> {};

// A work area of 1280 x 1000 below a 24-pixel panel.
TEST_P(window_placement, StaysOnTheWorkArea) {
    const rect area{0, 24, 1280, 1000};
    const rect r = clamp_placement(GetParam().stored, area);
    const rect& e = GetParam().placed;
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::tie(e.x, e.y, e.width, e.height));
}

const placement_case placement_cases[] = {
    {"inside", {100, 200, 800, 600}, {100, 200, 800, 600}},
    {"too_wide", {100, 200, 100000, 600}, {0, 200, 1280, 600}},
    {"too_tall", {100, 200, 800, 5000}, {100, 24, 800, 1000}},
    {"far_right_and_below", {30000, 30000, 800, 600}, {480, 424, 800, 600}},
    {"far_left_and_above", {-5000, -5000, 800, 600}, {0, 24, 800, 600}},
    {"under_the_panel", {10, 0, 800, 600}, {10, 24, 800, 600}},
    {"negative_size", {100, 100, -5, -5}, {100, 100, -5, -5}},
};
INSTANTIATE_TEST_SUITE_P(Cases, window_placement, ::testing::ValuesIn(placement_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
