#pragma once

// The pixels of a rectangle of the X display that the tests run on (the DISPLAY variable), read
// from the display itself: what the user sees there, popup menus and all.

#include <cstdint>
#include <utility>
#include <vector>

namespace wave::test
{
struct ScreenPixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb; // 0x00RRGGBB, row by row; empty when the display could not be read

    std::uint32_t at (int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height ? rgb[static_cast<std::size_t> (y * width + x)] : 0u;
    }
};

// The rectangle clipped to the screen; empty pixels when no display can be opened.
ScreenPixels captureScreen (int x, int y, int width, int height);

// The screen's width and height (0, 0 without a display).
std::pair<int, int> screenSize();
} // namespace wave::test
