#include "tests/e2e/x_grab.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace parvisel::e2e {

namespace {

// The lowest set bit of a colour mask tells how far its channel is shifted.
int shift_of(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

Grab grab_screen(const std::string& display) {
  Grab g;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) {
    g.error = "cannot open display " + display;
    return g;
  }
  const ::Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) {
    XCloseDisplay(dpy);
    g.error = "XGetImage failed";
    return g;
  }
  const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  g.width = attrs.width;
  g.height = attrs.height;
  g.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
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
