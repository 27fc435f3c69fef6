#pragma once
// The three colour palettes and the conversion of a palette colour into the toolkit's colour form.
#include <QColor>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parvisel {

// Roles of the palette slots (slot 10 is read by no view).
namespace slot {
inline constexpr std::size_t kBackdrop = 0;
inline constexpr std::size_t kPane = 1;
inline constexpr std::size_t kText = 2;
inline constexpr std::size_t kMuted = 3;
inline constexpr std::size_t kOwner = 4;
inline constexpr std::size_t kAgent = 5;
inline constexpr std::size_t kAccent = 6;
inline constexpr std::size_t kSuccess = 7;
inline constexpr std::size_t kDanger = 8;
inline constexpr std::size_t kHighlight = 9;
inline constexpr std::size_t kRaised = 11;
inline constexpr std::size_t kBorder = 12;
inline constexpr std::size_t kOnAccent = 13;
}  // namespace slot

// A colour 0x00RRGGBB through the standard RGB-to-HSL conversion, at the given alpha.
QColor hsla(std::uint32_t rgb, float alpha = 1.0f);

struct Palette {
  std::string_view name;  // also the value stored under the configuration key "theme"
  std::array<std::uint32_t, 14> colours;
  bool dark;

  QColor color(std::size_t slot, float alpha = 1.0f) const { return hsla(colours.at(slot), alpha); }
};

inline constexpr std::array<Palette, 3> kPalettes{{
    {"Umbrane",
     {0x14111b, 0x1a1623, 0xece7f5, 0x8f86a3, 0x9ad1ff, 0xd8b4fe, 0xb48cf2, 0x7ee2a8, 0xff8b9a, 0x3b2d5a, 0x221d2d,
      0x231e2f, 0x2f2940, 0x14111b},
     true},
    {"Paper",
     {0xf7f3ec, 0xefe9de, 0x26211c, 0x887f72, 0x1d5f8a, 0x6b3fa0, 0x9a6b2f, 0x1f7a3f, 0xb3261e, 0xf0e1c6, 0xfffdf9,
      0xfffdf9, 0xe3dacb, 0xfffdf9},
     false},
    {"Ember",
     {0x110e0c, 0x18140f, 0xf3e8db, 0x9b8873, 0x7fd3c4, 0xffb36b, 0xff8a3d, 0x9be37f, 0xff7b6b, 0x3a2718, 0x211b16,
      0x211b16, 0x2e261f, 0x110e0c},
     true},
}};

}  // namespace parvisel
