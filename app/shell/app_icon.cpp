// The window icon: 32 x 32 opaque RGBA pixels.
#include <array>
#include <cstdint>

#include "shell/gui.h"

namespace app {

namespace {

// A trace on a screen: dark blue, a faint grid, a yellow square wave.
constexpr std::array<uint8_t, 32 * 32 * 4> icon_pixels() {
    std::array<uint8_t, 32 * 32 * 4> p{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            uint8_t r = 0x18, g = 0x28, b = 0x48;
            if (x == 0 || y == 0 || x == 31 || y == 31) r = 0x90, g = 0x98, b = 0xA8;
            else if (x % 8 == 0 || y % 8 == 0) r = 0x30, g = 0x48, b = 0x70;
            const bool high = (x / 8) % 2 == 0;
            const int level = high ? 9 : 22;
            const bool edge = x % 8 == 0 && x > 1 && x < 30 && y >= 9 && y <= 22;
            if ((y == level && x > 1 && x < 30) || edge) r = 0xF0, g = 0xE0, b = 0x30;
            const int i = (y * 32 + x) * 4;
            p[i] = r;
            p[i + 1] = g;
            p[i + 2] = b;
            p[i + 3] = 0xFF;
        }
    }
    return p;
}
constexpr auto app_icon_pixels = icon_pixels();

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> create_app_icon() {
    // The pixbuf keeps its own copy of the pixels.
    auto view = Gdk::Pixbuf::create_from_data(app_icon_pixels.data(), Gdk::COLORSPACE_RGB, true, 8, 32, 32, 32 * 4);
    return view->copy();
}

}  // namespace app
