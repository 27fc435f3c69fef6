/*
 * Chooses a palette from the stored setting or the window's appearance, and pushes a palette into
 * Qt's widgets, menus, tooltips and font. Choosing has no side effects; apply_palette does the
 * pushing and then records the result in the one shared Theme that theme() exposes. The window
 * functions are separate: they note bounds and activation in a WindowWatch owned by the caller and
 * decide when the bounds are worth saving.
 */
#include "desktop/views/theme.hpp"

#include <QEvent>
#include <QMenu>
#include <QPalette>
#include <QToolTip>

#include <chrono>

#include "desktop/ui/widget_style.hpp"

namespace parvisel {

namespace {
// Written only by apply_palette. Until its first call this holds the defaults: dark, with empty
// family names.
Theme current;
}

// The length is passed along because a string_view need not end in a null byte.
QString family(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

QStringList root_font_fallbacks() { return {"Noto Color Emoji", "Apple Color Emoji", "Noto Sans CJK JP"}; }

// A reference to the live record, so a later apply_palette changes what an earlier caller still
// holds.
const Theme& theme() { return current; }

void apply_palette(const Palette& palette, QApplication& app) {
  // What the palette roles cannot carry: the text cursor and the focus ring in the accent, menus framed in
  // the border colour, scroll bars.
  ui::WidgetColors widgets;
  widgets.accent = palette.color(slot::kAccent);
  widgets.border = palette.color(slot::kBorder);
  widgets.raised = palette.color(slot::kRaised);
  // The same muted colour twice, at 45% and then 80% opacity, so the thumb grows stronger under
  // the pointer.
  widgets.scroll_thumb = palette.color(slot::kMuted, 0.45f);
  widgets.scroll_thumb_hover = palette.color(slot::kMuted, 0.8f);
  ui::apply_widget_colors(app, widgets);  // first: a new style may reset what follows

  // A fresh palette for the mode, then the palette's colours over it.
  QPalette base;
  // QPalette::All writes the active, inactive and disabled groups together, so any setting for a
  // single group has to come later.
  auto set = [&](QPalette& p, QPalette::ColorRole role, QColor color) { p.setColor(QPalette::All, role, color); };
  set(base, QPalette::Window, palette.color(slot::kBackdrop));
  set(base, QPalette::Base, palette.color(slot::kBackdrop));
  set(base, QPalette::Button, palette.color(slot::kBackdrop));
  set(base, QPalette::AlternateBase, palette.color(slot::kPane));
  set(base, QPalette::WindowText, palette.color(slot::kText));
  set(base, QPalette::Text, palette.color(slot::kText));
  set(base, QPalette::ButtonText, palette.color(slot::kText));
  set(base, QPalette::BrightText, palette.color(slot::kText));
  set(base, QPalette::HighlightedText, palette.color(slot::kText));
  set(base, QPalette::ToolTipBase, palette.color(slot::kRaised));
  set(base, QPalette::ToolTipText, palette.color(slot::kText));
  set(base, QPalette::PlaceholderText, palette.color(slot::kMuted));
  set(base, QPalette::Link, palette.color(slot::kAccent));
  set(base, QPalette::LinkVisited, palette.color(slot::kAccent));
  set(base, QPalette::Highlight, palette.color(slot::kAccent, 0.3f));
  // The roles Qt uses for bevels all get the border colour, which leaves frames flat.
  for (auto role : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow}) {
    set(base, role, palette.color(slot::kBorder));
  }
  // These three must follow the calls above, which also filled the disabled group with the normal
  // text colour.
  base.setColor(QPalette::Disabled, QPalette::Text, palette.color(slot::kMuted));
  base.setColor(QPalette::Disabled, QPalette::WindowText, palette.color(slot::kMuted));
  base.setColor(QPalette::Disabled, QPalette::ButtonText, palette.color(slot::kMuted));

  // Menus and popovers stand on the raised colour; their highlighted item on the border colour.
  QPalette menu = base;
  set(menu, QPalette::Window, palette.color(slot::kRaised));
  set(menu, QPalette::Base, palette.color(slot::kRaised));
  set(menu, QPalette::Button, palette.color(slot::kRaised));
  set(menu, QPalette::Highlight, palette.color(slot::kBorder));
  set(menu, QPalette::HighlightedText, palette.color(slot::kText));

  // Per widget class, so the application palette keeps telling the platform's appearance.
  QApplication::setPalette(base, "QWidget");
  // A QMenu is a QWidget too, so it needs this entry of its own to get the raised colours.
  QApplication::setPalette(menu, "QMenu");
  QPalette tip = menu;
  QToolTip::setPalette(tip);
  // Qt carries class palettes to existing widgets only while its event loop runs, and not to windows.
  QEvent change(QEvent::ApplicationPaletteChange);
  // sendEvent delivers before it returns, so a single event on the stack can serve every widget.
  for (QWidget* widget : QApplication::allWidgets()) QCoreApplication::sendEvent(widget, &change);

  QFont font(family(kFontText));
  // Qt takes whole pixels here; the cast drops any fraction, while font_px below keeps the exact
  // value.
  font.setPixelSize(static_cast<int>(kBaseFontPx));
  app.setFont(font);

  current.dark = palette.dark;
  current.font_family = family(kFontText);
  current.mono_family = family(kFontMono);
  current.font_px = kBaseFontPx;
}

// Relies on the order of kPalettes: the dark one at 0, the light one at 1. Any appearance other
// than Dark gets the light one.
const Palette& palette_for(ui::Appearance appearance) {
  return appearance == ui::Appearance::Dark ? kPalettes[0] : kPalettes[1];
}

// The comparison is exact, case included. A value that names no palette is not an error: it means
// following the system.
ThemeChoice choose_palette(std::string_view theme_value, ui::Appearance appearance) {
  for (const auto& p : kPalettes) {
    if (p.name == theme_value) return {p, false};
  }
  return {palette_for(appearance), true};
}

ThemeSetting set_theme(std::optional<std::size_t> index, ui::Appearance appearance) {
  // An index past the table is treated like none, so it yields the appearance's palette and an
  // empty stored value rather than reading out of bounds.
  if (index && *index < kPalettes.size()) {
    const Palette& p = kPalettes[*index];
    return {{p, false}, std::string(p.name)};
  }
  return {{palette_for(appearance), true}, std::string()};
}

std::optional<Palette> follow_appearance(bool follow_system, ui::Appearance appearance) {
  // None tells the caller to leave the present palette alone, since the owner picked it by name.
  if (!follow_system) return std::nullopt;
  return palette_for(appearance);
}

// Every call restarts the wait, even with unchanged bounds, so a window being dragged is not saved
// until it rests.
void track_bounds(WindowWatch& watch, QRect bounds, ui::Instant now) {
  watch.bounds = std::array<float, 4>{static_cast<float>(bounds.x()), static_cast<float>(bounds.y()),
                                      static_cast<float>(bounds.width()), static_cast<float>(bounds.height())};
  watch.changed_at = now;
}

void track_activation(WindowWatch& watch, bool active) { watch.active = active; }

std::optional<std::array<float, 4>> bounds_to_save(const WindowWatch& watch, ui::Instant now,
                                                   const std::optional<std::array<float, 4>>& saved) {
  if (!watch.bounds || !watch.changed_at) return std::nullopt;
  // Exactly one second is still too soon. Changed at 10.0 s, the bounds are held back at 11.0 s
  // and offered at 11.2 s.
  if (now - *watch.changed_at <= std::chrono::seconds(1)) return std::nullopt;
  // Nothing is marked as saved here. The caller has to pass the new bounds as saved next time, or
  // the same ones are returned again.
  if (saved && *saved == *watch.bounds) return std::nullopt;
  return watch.bounds;
}

}  // namespace parvisel
