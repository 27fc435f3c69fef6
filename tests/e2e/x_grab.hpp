#pragma once
// Reads the screen of an X display, whole or a part, as 0xAARRGGBB pixels, row by row. Kept apart from
// everything else because Xlib's macros (Status, Window, Bool) clash with our names and Qt's.
#include <cstdint>
#include <string>
#include <vector>

namespace parvisel::e2e {

struct Grab {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::string error;  // empty on success
};

Grab grab_screen(const std::string& display);
// The rectangle at (left, top), cut to the screen (a negative size reaches its edge); a small one is
// quick enough to read every few milliseconds.
Grab grab_area(const std::string& display, int left, int top, int width, int height);

}  // namespace parvisel::e2e
