/*
 * Reads pixels straight from the root window of the default X display and repacks them as
 * 0x00RRGGBB, whatever colour masks the server's images use. Each call opens and closes its own
 * connection, so no state is shared between calls.
 */
#include "ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace wave::test
{
namespace
{
// The bits of a pixel value that a colour mask selects, as eight bits.
std::uint32_t channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask has no set bit for the loop below to stop at.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    // Scaling by the mask's own maximum makes full intensity 255 at any depth: with mask 0xF800, a
    // field of 31 gives 255 and 16 gives 131.
    const unsigned long largest = mask >> shift;
    return static_cast<std::uint32_t> (value * 255u / largest);
}
} // namespace

ScreenPixels captureScreen (int x, int y, int width, int height)
{
    ScreenPixels out;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return out;

    const Window root = DefaultRootWindow (display);
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, root, &attributes);

    const int left = std::clamp (x, 0, attributes.width);
    const int top = std::clamp (y, 0, attributes.height);
    // Using `left` as the lower bound turns a rectangle wholly off the screen into an empty one.
    // With x = -10 and width = 50 the columns are 0 to 40, so the result's column 0 is then the
    // screen's edge, not x.
    const int right = std::clamp (x + width, left, attributes.width);
    const int bottom = std::clamp (y + height, top, attributes.height);

    if (right > left && bottom > top)
    {
        if (XImage* image = XGetImage (display, root, left, top, static_cast<unsigned> (right - left),
                                       static_cast<unsigned> (bottom - top), AllPlanes, ZPixmap))
        {
            // The size is set only once an image exists, so a failed read leaves width and height
            // at 0, matching the empty `rgb`.
            out.width = right - left;
            out.height = bottom - top;
            out.rgb.resize (static_cast<std::size_t> (out.width) * static_cast<std::size_t> (out.height));
            for (int row = 0; row < out.height; ++row)
                for (int column = 0; column < out.width; ++column)
                {
                    const unsigned long p = XGetPixel (image, column, row);
                    out.rgb[static_cast<std::size_t> (row * out.width + column)] = channel (p, image->red_mask) << 16
                                                                                   | channel (p, image->green_mask) << 8
                                                                                   | channel (p, image->blue_mask);
                }
            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return out;
}
std::pair<int, int> screenSize()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return { 0, 0 };
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, DefaultRootWindow (display), &attributes);
    XCloseDisplay (display);
    return { attributes.width, attributes.height };
}
} // namespace wave::test
