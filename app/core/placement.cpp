#include "core/placement.h"

#include <algorithm>

namespace app {

namespace {

// Start of a span of `size` inside [lo, lo + room): as close to `at` as fits.
int clamp_span(int at, int size, int lo, int room) {
    const int hi = lo + room - std::max(size, 0);
    return std::clamp(at, lo, std::max(lo, hi));
}

}  // namespace

rect clamp_placement(rect w, const rect& area) {
    if (w.width > area.width) w.width = area.width;
    if (w.height > area.height) w.height = area.height;
    w.x = clamp_span(w.x, w.width, area.x, area.width);
    w.y = clamp_span(w.y, w.height, area.y, area.height);
    return w;
}

}  // namespace app
