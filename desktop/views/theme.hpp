#pragma once
// The widget set's theme made from a palette, the palette chosen from the configuration and the window
// appearance, and what the window observers keep for the root view.
#include <QApplication>
#include <QRect>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ui/animation.hpp"
#include "desktop/ui/appearance.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel {

inline constexpr std::string_view kFontText = "Atkinson Hyperlegible";
inline constexpr std::string_view kFontTitle = "Bricolage Grotesque";
inline constexpr std::string_view kFontMono = "JetBrains Mono";
// The widget set's base font size; also the root text size of the views.
inline constexpr float kBaseFontPx = ui::kRootTextPx;

QString family(std::string_view name);
// The fallbacks the root element adds after the UI font.
QStringList root_font_fallbacks();

// What apply_palette last made the widget set's theme.
struct Theme {
  bool dark = true;
  QString font_family;
  QString mono_family;
  float font_px = kBaseFontPx;
};
const Theme& theme();

// Makes the palette the theme of Qt's own widgets (text inputs, menus, tooltips, scroll bars).
void apply_palette(const Palette& palette, QApplication& app);

struct ThemeChoice {
  Palette palette;
  bool follow_system = false;
};
// Umbrane for a dark appearance, Paper otherwise.
const Palette& palette_for(ui::Appearance appearance);
// The palette for the configuration value `theme`: one of the three names exactly, or the appearance's.
ThemeChoice choose_palette(std::string_view theme_value, ui::Appearance appearance);

struct ThemeSetting {
  ThemeChoice choice;
  std::string stored;  // the new value of `theme`
};
// A palette index 0..2, or none for "Match system".
ThemeSetting set_theme(std::optional<std::size_t> index, ui::Appearance appearance);
// The palette to apply after an appearance change; none when the palette does not follow the system.
std::optional<Palette> follow_appearance(bool follow_system, ui::Appearance appearance);

// The window's last bounds and when they changed, and whether it is active.
struct WindowWatch {
  std::optional<std::array<float, 4>> bounds;  // x, y, width, height
  std::optional<ui::Instant> changed_at;
  bool active = false;
};
void track_bounds(WindowWatch& watch, QRect bounds, ui::Instant now);
void track_activation(WindowWatch& watch, bool active);
// The bounds to save: once they have been still for more than a second and differ from the saved ones.
std::optional<std::array<float, 4>> bounds_to_save(const WindowWatch& watch, ui::Instant now,
                                                   const std::optional<std::array<float, 4>>& saved);

}  // namespace parvisel
