// Where a window restored from the configuration may go. Toolkit-free.
#pragma once

namespace app {

struct rect {
    int x, y, width, height;
};

// A stored position and size kept on the work area: the size no larger than the
// area, the window inside it. A size that is not positive stays as it is (no stored size).
rect clamp_placement(rect window, const rect& work_area);

}  // namespace app
