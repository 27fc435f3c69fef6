#pragma once
// Reads the whole screen of an X display as 0xAARRGGBB pixels, row by row. Kept apart from everything
// else because Xlib's macros (Status, Window, Bool) clash with our names and Qt's.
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

}  // namespace parvisel::e2e
