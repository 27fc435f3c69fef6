#pragma once
// The element builders every screen is assembled from, and the entrance motion of rows and cards.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/ui/element.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel {

// Boxes with an element id; while the robot map is on they carry the canvas that records their bounds.
ui::Element render_named_div(std::string_view name);
ui::Element render_indexed_div(std::string_view name, std::uint64_t index);

// Text buttons: primary on the accent colour, plain ones raised with a border that darkens on hover.
ui::Element render_text_button(std::string_view name, std::string label, bool primary, const Palette& palette);
ui::Element render_text_button_owned(std::string_view name, std::string label, bool primary, const Palette& palette);

// Option chips: the selected one on the accent colour.
ui::Element render_option_button(std::string_view name, std::string label, bool selected, const Palette& palette);
ui::Element render_choice_button(std::string_view name, std::uint64_t index, std::string label, bool selected,
                                 const Palette& palette);
ui::Element render_pick_row(std::string_view name, std::uint64_t index, std::string label, bool selected,
                            const Palette& palette);

// Small buttons in the caller's colours (0x00RRGGBB).
ui::Element render_small_button(std::string_view name, std::string label, std::uint32_t text_colour,
                                std::uint32_t background);
ui::Element render_small_button_owned(std::string_view name, std::string label, std::uint32_t text_colour,
                                      std::uint32_t background);

ui::Element render_menu_row(std::string_view name, std::string_view icon, std::string label, std::uint32_t colour);

struct TitleButtonColours {
  std::uint32_t muted, accent, raised;
  static TitleButtonColours of(const Palette& p) {
    return {p.colours[slot::MUTED], p.colours[slot::ACCENT], p.colours[slot::RAISED]};
  }
};
ui::Element render_title_button(const TitleButtonColours& colours, std::string_view name, std::string_view icon,
                                bool active);

// A heading in the title face over a body text.
ui::Element render_text_block(std::uint32_t title_colour, std::uint32_t body_colour, std::string title,
                              std::string body);

struct PinKeyColours {
  std::uint32_t text, hover_border, background, border;
  static PinKeyColours of(const Palette& p) {
    return {p.colours[slot::TEXT], p.colours[slot::ACCENT], p.colours[slot::RAISED], p.colours[slot::BORDER]};
  }
};
// The root view's PIN key handler, called with the key value.
using PinKeyFn = std::function<void(const std::string& key)>;
ui::Element render_pin_key(const PinKeyColours& colours, std::string_view name, ui::Element label,
                           std::string key_value, PinKeyFn on_key);
// The key "pin-<digit>"; digit is one of '0'..'9'.
ui::Element render_pin_digit_key(const PinKeyColours& colours, char digit, PinKeyFn on_key);

// A side-bar section: icon and title over the rows the caller appends.
ui::Element render_side_section(const Palette& palette, std::string_view icon, std::string title);

ui::Element render_status_dot(std::uint32_t colour);

// Entrance motion: rows rise 8 px, cards 14 px, while fading in.
inline constexpr float ROW_RISE_PX = 8.0f;
inline constexpr float CARD_RISE_PX = 14.0f;
ui::Element slide_in(ui::Element element, float progress, float rise_px);
// 1 - (1 - t)^5
float ease_out_quint(float t);

// Shown in place of the host name of a page address that has none.
std::string open_text();

}  // namespace parvisel
