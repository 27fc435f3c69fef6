/*
 * Builds the pieces that the sections of the settings panel share: header, card, option frame,
 * setting row and palette tile. Every function returns its element by value and attaches no click
 * handler, so a caller hangs its own handler or children on the result. A tile is made in two
 * steps: render_theme_row decides whether it is selected and hands that to render_theme_preview,
 * so the frame and the label agree.
 */
#include "desktop/views/settings_builders.hpp"

#include "desktop/views/builders.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

// The colour is a raw palette word and not a slot, so a bar can be drawn from a palette other than
// the current one. flex_none keeps the bar at its given size.
ui::Element pill(float width, float height, std::uint32_t colour) {
  return ui::div().w(px(width)).h(px(height)).flex_none().rounded_full().bg(hsla(colour));
}

}  // namespace

ui::Element render_section_header(std::uint32_t title_colour, std::uint32_t description_colour, std::string title,
                                  std::string description) {
  ui::Element header = ui::div().flex_col().gap(rem(0.25)).padding_top(rem(1.5)).child(
      ui::div()
          .font_family(family(kFontTitle))
          .text_size(rem(1.125))
          .font_weight(700)
          .text_color(hsla(title_colour))
          .child(std::move(title)));
  // With an empty text no child is added, so the column's gap leaves no blank strip under the
  // title.
  if (!description.empty()) {
    header.add_child(
        ui::div().text_size(rem(0.875)).text_color(hsla(description_colour)).child(std::move(description)));
  }
  return header;
}

ui::Element render_section_body(const Palette& palette, std::vector<ui::Element> rows) {
  ui::Element card = ui::div()
                         .flex_col()
                         .rounded(rem(0.75))
                         .bg(palette.color(slot::kRaised))
                         .border(1)
                         .border_color(palette.color(slot::kBorder));
  // The hairline is the top border of a box: three rows give two lines and one row gives none, so
  // nothing doubles the card's own edge.
  bool first = true;
  for (auto& row : rows) {
    ui::Element box = ui::div().padding_y(rem(0.75)).padding_x(rem(1)).child(std::move(row));
    if (!first) box = std::move(box).border_top(1).border_color(palette.color(slot::kBorder));
    card.add_child(std::move(box));
    first = false;
  }
  return card;
}

ui::Element render_option_row(const Palette& palette) {
  return ui::div()
      .flex_row()
      .flex_none()
      .padding(px(3))
      .gap(px(2))
      .rounded(rem(0.5))
      .bg(palette.color(slot::kPane))
      .border(1)
      .border_color(palette.color(slot::kBorder));
}

ui::Element render_setting_row(std::string title, std::string description, ui::Element control,
                               const Palette& palette) {
  // min_w(0) lets the text column become narrower than its longest line, so long text gives way
  // before it pushes the control out.
  ui::Element left = ui::div().flex_col().min_w(px(0)).child(
      ui::div().font_weight(600).text_color(palette.color(slot::kText)).child(std::move(title)));
  if (!description.empty()) {
    left.add_child(
        ui::div().text_size(rem(0.75)).text_color(palette.color(slot::kMuted)).child(std::move(description)));
  }
  return ui::div()
      .flex_row()
      .items_center()
      .justify_between()
      .gap(rem(0.75))
      .child(std::move(left))
      .child(std::move(control));
}

ui::Element render_theme_preview(const Palette& tile, bool selected, const Palette& current) {
  // The inside uses the tile's own colours; the frame alone comes from the current palette. Down
  // the tile, three bars of 9 and two gaps of 5 make 37 px; with padding 16 and border 4 that is
  // 57, against a height of 58.
  const auto& c = tile.colours;
  return ui::div()
      .w(px(92))
      .h(px(58))
      .flex_none()
      .rounded(rem(0.5))
      .overflow_hidden()
      .bg(hsla(c[slot::kBackdrop]))
      .border(2)
      .border_color(current.color(selected ? slot::kAccent : slot::kBorder))
      .flex_col()
      .gap(px(5))
      .padding(px(8))
      .child(ui::div().flex_row().justify_end().child(pill(36, 9, c[slot::kHighlight])))
      .child(ui::div()
                 .flex_row()
                 .gap(px(4))
                 .items_center()
                 .child(pill(9, 9, c[slot::kAgent]))
                 .child(pill(44, 6, c[slot::kMuted])))
      .child(ui::div().flex_row().child(pill(22, 9, c[slot::kAccent])));
}

ui::Element render_theme_row(std::size_t index, const Palette& tile, bool follow_system, const Palette& current) {
  // Palettes are matched by name, not by index. While the system is followed no palette tile is
  // selected, even the one whose name matches, because "Match system" carries the mark then.
  const bool selected = !follow_system && tile.name == current.name;
  return render_indexed_div("theme", index)
      .flex_col()
      .gap(rem(0.25))
      .cursor_pointer()
      .child(render_theme_preview(tile, selected, current))
      .child(ui::div()
                 .text_size(rem(0.875))
                 .text_color(current.color(selected ? slot::kText : slot::kMuted))
                 .when(selected, [](ui::Element e) { return std::move(e).font_weight(600); })
                 .child(std::string(tile.name)));
}

}  // namespace parvisel::views
