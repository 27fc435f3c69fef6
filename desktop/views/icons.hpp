#pragma once
// The built-in line icons and the agent avatar.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ui/element.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel {

inline constexpr std::string_view kFallbackIcon = "circle-dot";

// The SVG text of the icon with exactly that name; circle-dot's for any other name.
std::string_view icon_svg(std::string_view name);

// The icon size x size px, every stroke in colour (0x00RRGGBB).
ui::Element render_icon(std::string_view name, std::uint32_t colour, float size);

// What an avatar shows of an agent's look.
struct Face {
  std::string initials;                             // look::initials of the agent's name
  std::optional<std::filesystem::path> picture;     // the cached picture, when there is one
  std::optional<std::uint32_t> accent;              // 0x00RRGGBB
};

// A round avatar: the picture clipped to a circle, or the initials on a disc of the accent colour (the
// palette's accent when the face has none). A picture that cannot be read shows the initials.
ui::Element render_avatar(const Face& face, const Palette& palette, float size);

}  // namespace parvisel
