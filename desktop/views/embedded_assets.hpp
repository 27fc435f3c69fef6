#pragma once
// The fonts, icons and licences built into the program (generated at build time from the fetched assets).
#include <span>
#include <string_view>

namespace parvisel::assets {

struct Blob {
  std::string_view name;   // file name; icons without ".svg"
  std::string_view bytes;
};

// The six font files in registration order.
std::span<const Blob> fonts();
// Icon SVG texts by name.
std::span<const Blob> icons();
std::span<const Blob> licences();

}  // namespace parvisel::assets
