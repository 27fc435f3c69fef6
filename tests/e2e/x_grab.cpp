/*
 * Copies a rectangle of an X display's root window into memory, over a connection opened and
 * closed within the one call. The request is first cut to the screen, then the server's image is
 * turned pixel by pixel into a fixed colour layout using the image's own channel masks. A failure
 * comes back as text in the result, with no pixels.
 */
#include "tests/e2e/x_grab.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace parvisel::e2e {

namespace {

// The lowest set bit of a colour mask tells how far its channel is shifted.
int shift_of(unsigned long mask) {
  // A mask of 0xff0000 gives 16; an empty mask gives 0 instead of looping for ever.
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

Grab grab_screen(const std::string& display) { return grab_area(display, 0, 0, -1, -1); }

Grab grab_area(const std::string& display, int left, int top, int width, int height) {
  Grab g;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) {
    g.error = "cannot open display " + display;
    return g;
  }
  const ::Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, root, &attrs);
  // XGetImage fails on a rectangle that leaves the screen. On one 1280 wide, left = 1300 becomes
  // 1280, which leaves a width of 0 and ends in the error below.
  left = std::clamp(left, 0, attrs.width);
  top = std::clamp(top, 0, attrs.height);
  width = width < 0 ? attrs.width - left : std::min(width, attrs.width - left);
  height = height < 0 ? attrs.height - top : std::min(height, attrs.height - top);
  XImage* image = width > 0 && height > 0 ? XGetImage(dpy, root, left, top, static_cast<unsigned>(width),
                                                      static_cast<unsigned>(height), AllPlanes, ZPixmap)
                                          : nullptr;
  if (!image) {
    XCloseDisplay(dpy);
    g.error = "XGetImage failed";
    return g;
  }
  const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  g.width = width;
  g.height = height;
  g.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      // With the usual masks 0x123456 splits into 0x12, 0x34 and 0x56 and is stored as 0xff123456,
      // always opaque.
      const unsigned long p = XGetPixel(image, x, y);
      const auto r = static_cast<std::uint32_t>((p & image->red_mask) >> rs) & 0xff;
      const auto gr = static_cast<std::uint32_t>((p & image->green_mask) >> gs) & 0xff;
      const auto b = static_cast<std::uint32_t>((p & image->blue_mask) >> bs) & 0xff;
      g.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x)] =
          0xff000000u | (r << 16) | (gr << 8) | b;
    }
  XDestroyImage(image);
  XCloseDisplay(dpy);
  return g;
}

}  // namespace parvisel::e2e
