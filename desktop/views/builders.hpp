#pragma once
// The element builders every screen is assembled from, and the entrance motion of rows and cards. Each
// builder returns one styled element for the caller to place and, mostly, to give a click handler. Colours
// always come the same way: the palette, last, and a palette slot where the caller picks the colour.
// Main thread only (they build elements of the frame being rendered).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/ui/element.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// Boxes with an element id ("name" or "name-index"); while the element layer records bounds (the robot
// map) they report theirs every frame.
ui::Element render_named_div(std::string_view name);
ui::Element render_indexed_div(std::string_view name, std::uint64_t index);

// A text button: primary on the accent, plain ones raised with a border that darkens on hover.
ui::Element render_text_button(std::string_view name, std::string label, bool primary, const Palette& palette);

// Option chips: the selected one on the accent, the others muted until hovered.
ui::Element render_option_button(std::string_view name, std::string label, bool selected, const Palette& palette);
ui::Element render_choice_button(std::string_view name, std::uint64_t index, std::string label, bool selected,
                                 const Palette& palette);
// The same with a label already built (a text from outside, escaped).
ui::Element render_choice_button(std::string_view name, std::uint64_t index, ui::Element label, bool selected,
                                 const Palette& palette);

// A small button: its text and background in the slots the caller names.
ui::Element render_small_button(std::string_view name, std::string label, std::size_t text_slot,
                                std::size_t background_slot, const Palette& palette);

// A menu row: an icon and a label in one slot.
ui::Element render_menu_row(std::string_view name, std::string_view icon, std::string label, std::size_t colour_slot,
                            const Palette& palette);

// A 32 px title-bar button with an icon; the active one raised with its icon in the accent.
ui::Element render_title_button(std::string_view name, std::string_view icon, bool active, const Palette& palette);

// A heading in the title face over a body text, in the text and muted slots; screens append more inside.
ui::Element render_text_block(std::string title, std::string body, const Palette& palette);

// The root view's PIN key handler, called with the key value.
using PinKeyFn = std::function<void(const std::string& key)>;
// A PIN key: a click hands key_value to on_key. The keys of a row share its width.
ui::Element render_pin_key(std::string_view name, ui::Element label, std::string key_value, PinKeyFn on_key,
                           const Palette& palette);
// The key "pin-<digit>" labelled and valued with the digit ('0'..'9'; anything else counts as '0').
ui::Element render_pin_digit_key(char digit, PinKeyFn on_key, const Palette& palette);

// A side-bar section: icon and title over the rows the caller appends.
ui::Element render_side_section(std::string_view icon, std::string title, const Palette& palette);

// An 8 px dot in one slot.
ui::Element render_status_dot(std::size_t colour_slot, const Palette& palette);
// A status dot before one line of text from outside, cut with an ellipsis.
ui::Element render_status_line(std::size_t dot_slot, std::string_view text, const Palette& palette);
// A small muted pill around a short label (a mode, a count).
ui::Element render_pill(ui::Element label, const Palette& palette);

// Entrance motion: rows rise 8 px, cards 14 px, while fading in.
inline constexpr float kTextBlockMaxPx = 460.0f;
inline constexpr float kRowRisePx = 8.0f;
inline constexpr float kCardRisePx = 14.0f;
ui::Element slide_in(ui::Element element, float progress, float rise_px);
// 1 - (1 - t)^5, t clamped to 0..1.
float ease_out_quint(float t);

// Shown in place of the host name of a page address that has none.
std::string open_text();

}  // namespace parvisel::views
