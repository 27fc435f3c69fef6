/*
 * Finds built-in icons by exact name among the embedded assets and builds round avatars. An
 * unknown icon name is no error: both icon functions try kFallbackIcon next, and settle for empty
 * SVG text if that is not embedded either. Avatars use no embedded asset.
 */
#include "desktop/views/icons.hpp"

#include <algorithm>

#include "desktop/ui/images.hpp"
#include "desktop/views/embedded_assets.hpp"

namespace parvisel {

namespace {

const assets::Blob* icon_entry(std::string_view name) {
  auto icons = assets::icons();
  auto it = std::find_if(icons.begin(), icons.end(), [&](const assets::Blob& b) { return b.name == name; });
  return it == icons.end() ? nullptr : &*it;
}

// The SVG element itself, without the licence comment the files start with.
std::string_view svg_body(std::string_view text) {
  auto at = text.find("<svg");
  return at == std::string_view::npos ? text : text.substr(at);
}

}  // namespace

std::string_view icon_svg(std::string_view name) {
  const assets::Blob* entry = icon_entry(name);
  if (!entry) entry = icon_entry(kFallbackIcon);
  return entry ? svg_body(entry->bytes) : std::string_view();
}

ui::Element render_icon(std::string_view name, std::uint32_t colour, float size) {
  const assets::Blob* entry = icon_entry(name);
  if (!entry) entry = icon_entry(kFallbackIcon);
  // The key is the name of the entry found, not the name asked for, so unknown names share the
  // fallback's key and text.
  std::string_view key = entry ? entry->name : kFallbackIcon;
  std::string_view text = entry ? svg_body(entry->bytes) : std::string_view();
  return ui::svg(key, text).w(ui::px(size)).h(ui::px(size)).flex_none().text_color(hsla(colour));
}

ui::Element render_avatar(const Face& face, const Palette& palette, float size) {
  if (face.picture && !ui::image_store().failed(*face.picture)) {
    return ui::img(*face.picture).w(ui::px(size)).h(ui::px(size)).flex_none().rounded_full();
  }
  QColor disc = face.accent ? hsla(*face.accent) : palette.color(slot::kAccent);
  // The initials scale with the disc but stop at 8 px: a size of 40 gives 16 px, a size of 16
  // gives 8 and not 6.4.
  return ui::div()
      .w(ui::px(size))
      .h(ui::px(size))
      .flex_none()
      .rounded_full()
      .bg(disc)
      .flex()
      .items_center()
      .justify_center()
      .text_color(QColor::fromHslF(0, 0, 1, 1).toRgb())
      .text_size(ui::px(std::max(0.4f * size, 8.0f)))
      .child(face.initials);
}

}  // namespace parvisel
