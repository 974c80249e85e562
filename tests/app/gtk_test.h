// For widget tests under a virtual display: running the main loop until something has
// happened, and a test main that opens the toolkit first.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace gtk_test {

// The main loop runs until done() holds or 5 s have passed.
inline bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Pixels of an entry's text that lie beyond its text area: 0 when the text shows whole.
inline int hidden_text_px(Gtk::Entry& entry) {
    int w = 0, h = 0;
    entry.get_layout()->get_pixel_size(w, h);
    return std::max(w - entry.get_text_area().get_width(), 0);
}

inline int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}

}  // namespace gtk_test
