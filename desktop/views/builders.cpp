/*
 * Turns names, labels and palette slots into styled elements, each through one chain of calls on a
 * new box. Buttons, chips and keys start from the two div builders with an id, which also hand the
 * box to ui::recorded; sections, dots, pills and text blocks are boxes without an id. Only the PIN
 * keys attach a click handler here, so for the other controls the caller adds one to the returned
 * element. slide_in and ease_out_quint hold no clock: the caller supplies the progress.
 */
#include "desktop/views/builders.hpp"

#include "desktop/views/outside_text.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/ui/recorder.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

// The look of option chips, whatever their id.
ui::Element option_chip(ui::Element box, ui::Element label, bool selected, const Palette& palette) {
  // The style calls work on the moved box and return it, so the result has to be assigned back
  // each time.
  box = std::move(box).padding_y(px(3)).padding_x(rem(0.75)).rounded(rem(0.375)).cursor_pointer().text_size(rem(0.875));
  if (selected) {
    // A selected chip gets no hover colour, so pointing at it changes nothing.
    box = std::move(box).bg(palette.color(slot::kAccent)).text_color(palette.color(slot::kOnAccent)).font_weight(600);
  } else {
    box = std::move(box).text_color(palette.color(slot::kMuted)).hover_text_color(palette.color(slot::kText));
  }
  return std::move(box).child(std::move(label));
}

}  // namespace

// The id is set first, so the box already has its name when ui::recorded gets it.
ui::Element render_named_div(std::string_view name) { return ui::recorded(ui::div().id(name)); }

ui::Element render_indexed_div(std::string_view name, std::uint64_t index) {
  return ui::recorded(ui::div().id(name, index));
}

ui::Element render_text_button(std::string_view name, std::string label, bool primary, const Palette& palette) {
  ui::Element b =
      render_named_div(name).padding_y(px(5)).padding_x(rem(0.75)).rounded(rem(0.5)).cursor_pointer().text_size(
          rem(0.875));
  if (primary) {
    b = std::move(b).bg(palette.color(slot::kAccent)).text_color(palette.color(slot::kOnAccent)).font_weight(500);
  } else {
    b = std::move(b)
            .bg(palette.color(slot::kRaised))
            .text_color(palette.color(slot::kText))
            .border(1)
            .border_color(palette.color(slot::kBorder))
            .hover_border_color(palette.color(slot::kMuted));
  }
  return std::move(b).child(std::move(label));
}

ui::Element render_option_button(std::string_view name, std::string label, bool selected, const Palette& palette) {
  return option_chip(render_named_div(name), ui::text(std::move(label)), selected, palette);
}

// The label is passed on as it is, with no escaping here; text from outside belongs in the
// overload that takes an element.
ui::Element render_choice_button(std::string_view name, std::uint64_t index, std::string label, bool selected,
                                 const Palette& palette) {
  return option_chip(render_indexed_div(name, index), ui::text(std::move(label)), selected, palette);
}

ui::Element render_choice_button(std::string_view name, std::uint64_t index, ui::Element label, bool selected,
                                 const Palette& palette) {
  return option_chip(render_indexed_div(name, index), std::move(label), selected, palette);
}

// Both slots have the same type, text before background, so the compiler does not notice when a
// caller swaps them.
ui::Element render_small_button(std::string_view name, std::string label, std::size_t text_slot,
                                std::size_t background_slot, const Palette& palette) {
  return render_named_div(name)
      .padding_y(rem(0.25))
      .padding_x(rem(0.75))
      .rounded(rem(0.375))
      .cursor_pointer()
      .text_color(palette.color(text_slot))
      .bg(palette.color(background_slot))
      .child(std::move(label));
}

// One slot colours both parts: the icon gets the palette's own entry, the label the QColor made
// from it.
ui::Element render_menu_row(std::string_view name, std::string_view icon, std::string label, std::size_t colour_slot,
                            const Palette& palette) {
  return render_named_div(name)
      .flex_row()
      .items_center()
      .gap(rem(0.5))
      .padding_y(rem(0.25))
      .cursor_pointer()
      .text_size(rem(0.875))
      .text_color(palette.color(colour_slot))
      .child(render_icon(icon, palette.colours.at(colour_slot), 14))
      .child(std::move(label));
}

// The active background is the same as the hover background, so under the pointer only the accent
// icon tells an active button from an inactive one.
ui::Element render_title_button(std::string_view name, std::string_view icon, bool active, const Palette& palette) {
  return render_named_div(name)
      .w(px(32))
      .h(px(32))
      .flex()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .rounded(rem(0.5))
      .hover_bg(palette.color(slot::kRaised))
      .when(active, [&](ui::Element b) { return std::move(b).bg(palette.color(slot::kRaised)); })
      .child(render_icon(icon, palette.colours[active ? slot::kAccent : slot::kMuted], 17));
}

// Fills its parent up to the limit: 400 px wide in a parent of 400, 460 px in one of 900. The
// outer box is a column, so what a screen appends follows the body at the same gap.
ui::Element render_text_block(std::string title, std::string body, const Palette& palette) {
  return ui::div()
      .flex_col()
      .w(percent(100))
      .max_w(px(kTextBlockMaxPx))
      .gap(rem(1))
      .child(ui::div()
                 .font_family(family(kFontTitle))
                 .text_size(px(44))
                 .line_height(1.05f)
                 .font_weight(700)
                 .text_color(palette.color(slot::kText))
                 .child(std::move(title)))
      .child(ui::div().text_size(rem(1)).text_color(palette.color(slot::kMuted)).child(std::move(body)));
}

// The label and the value are separate, so a key can show an icon and still hand over a word. The
// click handler owns the value and the callback, as it outlives this call.
ui::Element render_pin_key(std::string_view name, ui::Element label, std::string key_value, PinKeyFn on_key,
                           const Palette& palette) {
  return render_named_div(name)
      .flex()
      .items_center()
      .justify_center()
      .h(px(56))
      .flex_1()
      .rounded(rem(0.75))
      .bg(palette.color(slot::kRaised))
      .border(1)
      .border_color(palette.color(slot::kBorder))
      .cursor_pointer()
      .font_family(family(kFontTitle))
      .text_size(px(22))
      .text_color(palette.color(slot::kText))
      .hover_border_color(palette.color(slot::kAccent))
      .on_click([key = std::move(key_value), on_key = std::move(on_key)](const ui::ClickEvent&, ui::EventContext& cx) {
        // An empty callback is allowed, and the click then only refreshes. The callback runs
        // before the refresh is asked for, so the next frame shows what it changed.
        if (on_key) on_key(key);
        cx.refresh();
      })
      .child(std::move(label));
}

ui::Element render_pin_digit_key(char digit, PinKeyFn on_key, const Palette& palette) {
  // Keeps the index below within the ten names: '7' - '0' is 7 and gives "pin-7", while a letter
  // would point past the end.
  if (digit < '0' || digit > '9') digit = '0';
  static constexpr std::string_view kNames[] = {"pin-0", "pin-1", "pin-2", "pin-3", "pin-4",
                                                "pin-5", "pin-6", "pin-7", "pin-8", "pin-9"};
  std::string value(1, digit);
  return render_pin_key(kNames[digit - '0'], ui::text(value), value, std::move(on_key), palette);
}

// The heading is the first child of a column, so rows appended later stand under it and above the
// bottom border.
ui::Element render_side_section(std::string_view icon, std::string title, const Palette& palette) {
  return ui::div()
      .flex_col()
      .gap(rem(0.5))
      .padding_bottom(rem(1))
      .border_bottom(1)
      .border_color(palette.color(slot::kBorder))
      .child(ui::div()
                 .flex_row()
                 .items_center()
                 .gap(rem(0.5))
                 .child(render_icon(icon, palette.colours[slot::kMuted], 16))
                 .child(ui::div()
                            .font_family(family(kFontTitle))
                            .text_size(rem(1))
                            .font_weight(700)
                            .text_color(palette.color(slot::kText))
                            .child(std::move(title))));
}

// flex_none keeps a crowded row from squeezing the dot into an oval.
ui::Element render_status_dot(std::size_t colour_slot, const Palette& palette) {
  return ui::div().w(px(8)).h(px(8)).rounded_full().flex_none().bg(palette.color(colour_slot));
}

// The zero minimum is needed on the row and again on the text box: if either kept the width of its
// content, a long text would widen the line and not be cut.
ui::Element render_status_line(std::size_t dot_slot, std::string_view text, const Palette& palette) {
  return ui::div()
      .flex_row()
      .items_center()
      .gap(rem(0.5))
      .min_w(px(0))
      .child(render_status_dot(dot_slot, palette))
      .child(ui::div()
                 .min_w(px(0))
                 .overflow_hidden()
                 .text_ellipsis()
                 .text_size(rem(0.875))
                 .text_color(palette.color(slot::kText))
                 .child(outside_text(text, palette.color(slot::kDanger))));
}

// The pill neither shrinks nor wraps, so in a tight row its neighbours give way.
ui::Element render_pill(ui::Element label, const Palette& palette) {
  return ui::div()
      .flex_none()
      .padding_x(rem(0.5))
      .rounded_full()
      .text_size(rem(0.75))
      .bg(palette.color(slot::kPane))
      .text_color(palette.color(slot::kMuted))
      .whitespace_nowrap()
      .child(std::move(label));
}

// At progress 0 the element is transparent and rise_px too low; at 1 it is opaque and in place. A
// card with 14 px at 0.5 is half visible and 7 px down. Progress is used unclamped, so the caller
// keeps it within 0 to 1.
ui::Element slide_in(ui::Element element, float progress, float rise_px) {
  return std::move(element).opacity(progress).margin_top(px((1.0f - progress) * rise_px));
}

// Fast at first, then slow: t = 0.5 already gives 1 - 0.03125, about 0.97. The clamp holds the
// result at 1 for a frame that comes after the end.
float ease_out_quint(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return 1.0f - std::pow(1.0f - t, 5.0f);
}

std::string open_text() { return "open"; }

}  // namespace parvisel::views
