/*
 * Draws the switcher box from the candidates and their ranking, and turns clicks, typing, Enter
 * and Escape into calls on Actions. The ranking holds indices into the candidates, and that index,
 * not the place on screen, is what a pick sends back. Rows and the Enter key skip bad indices by
 * the same rule, so the tinted first row is the one Enter picks.
 */
#include "desktop/views/switcher.hpp"

#include <optional>
#include <utility>

#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/find_bar.hpp"
#include "desktop/views/outside_text.hpp"

namespace parvisel::views {

using ui::px;
using ui::rem;

namespace {

// Fixed, so the titles of all rows start at the same place whatever the kind's label.
constexpr float kKindWidthPx = 52;
// Past this height the list scrolls inside the box.
constexpr float kListMaxPx = 360;

// Two stacked layers in black at alpha 26 of 255, about a tenth: a wide one set 10 down and a
// tighter one set 4 down.
std::vector<ui::BoxShadow> large_shadow() {
  const QColor shade(0, 0, 0, 26);
  return {ui::BoxShadow{{0, 10}, 15, -3, shade}, ui::BoxShadow{{0, 4}, 6, -4, shade}};
}

// position is the place among the drawn rows, index the place in the candidates. With ranked {7,
// 2}, the first row has position 0 and index 7: it gets the tint, the id ("pick", 7), and a click
// that applies 7.
ui::Element row(std::size_t position, std::size_t index, const SwitcherRow& c, const Palette& p, Actions& actions) {
  const QColor danger = p.color(slot::kDanger);
  ui::Element r = render_indexed_div("pick", index)
                      .flex_row()
                      .items_center()
                      .gap(rem(0.75))
                      .padding_x(rem(0.75))
                      .padding_y(rem(0.25))
                      .rounded(rem(0.375))
                      .cursor_pointer()
                      .when(position == 0, [&](ui::Element e) { return std::move(e).bg(p.color(slot::kBackdrop)); })
                      .on_click(click_runs(actions, [index](Actions& a) { a.apply_effects(index); }))
                      .child(ui::div()
                                 .w(px(kKindWidthPx))
                                 .flex_none()
                                 .text_size(rem(0.75))
                                 .text_color(p.color(slot::kAccent))
                                 .child(std::string(kind_label(c.kind))))
                      .child(ui::div()
                                 .flex_none()
                                 .whitespace_nowrap()
                                 .text_color(p.color(slot::kText))
                                 .child(outside_text(c.title, danger)))
                      .child(ui::div()
                                 .flex_1()
                                 .min_w(px(0))
                                 .text_ellipsis()
                                 .text_size(rem(0.75))
                                 .text_color(p.color(slot::kMuted))
                                 .child(outside_text(c.detail, danger)));
  // Added last, after the detail that takes up the free width, so the hint sits at the right end
  // and is not squeezed.
  if (c.kind == SwitcherKind::File) {
    r.add_child(ui::div()
                    .flex_none()
                    .whitespace_nowrap()
                    .text_size(rem(0.75))
                    .text_color(p.color(slot::kMuted))
                    .child(std::string(kFilePickHint)));
  }
  return r;
}

}  // namespace

// The empty result after the switch is reached only by a value outside the four enumerators.
std::string_view kind_label(SwitcherKind kind) {
  switch (kind) {
    case SwitcherKind::Thread: return "Thread";
    case SwitcherKind::Agent: return "Agent";
    case SwitcherKind::Folder: return "Folder";
    case SwitcherKind::File: return "File";
  }
  return {};
}

std::vector<ui::Element> render_switcher_rows(const SwitcherModel& m, const Palette& p, Actions& actions) {
  std::vector<ui::Element> rows;
  for (std::size_t index : m.ranked) {
    // The limit counts rows drawn, not ranks read, so a skipped index does not use up a place.
    if (rows.size() == kSwitcherRows) break;
    // An index past the candidates is passed over. With 10 candidates, ranked {5, 99, 1} gives two
    // rows, for 5 and 1, at positions 0 and 1.
    if (index >= m.candidates.size()) continue;
    rows.push_back(row(rows.size(), index, m.candidates[index], p, actions));
  }
  return rows;
}

ui::Element render_switcher(const SwitcherModel& m, const Palette& p, Actions& actions) {
  std::vector<ui::Element> rows = render_switcher_rows(m, p, actions);
  ui::InputProps props;
  props.placeholder = std::string(kSwitcherPlaceholder);
  props.on_change = [run = later(actions, [](Actions& a, const std::string& text) { a.filter_switcher(text); })](
                        const std::string& text) { run(text); };
  // Enter picks the best match the owner sees.
  std::optional<std::size_t> first;
  // Must follow the same skipping rule as render_switcher_rows, or Enter would pick something
  // other than the tinted row.
  for (std::size_t index : m.ranked) {
    if (index < m.candidates.size()) {
      first = index;
      break;
    }
  }
  // The index is captured by value when the box is built, so Enter acts on the ranking that was
  // drawn. With no usable candidate it does nothing.
  props.on_enter =
      [first, run = later(actions, [](Actions& a, std::size_t i) { a.apply_effects(i); })](const ui::EnterEvent&) {
        if (first) run(*first);
      };
  ui::Element field = render_query_field(ui::div(), m.input, std::move(props), p);

  // Read before rows is moved into the box below; afterwards its content can't be relied on.
  const bool empty = rows.empty();
  ui::Element box =
      render_named_div("switcher")
          .absolute()
          .top(px(48))
          .left(px(80))
          .right(px(80))
          .key_context("Switcher")
          .bg(p.color(slot::kPane))
          .border(1)
          .border_color(p.color(slot::kAccent))
          .rounded(rem(0.5))
          .shadow(large_shadow())
          .padding(rem(0.5))
          .flex_col()
          .gap(rem(0.25))
          .on_action("escape", later(actions, [](Actions& a) { a.close_switcher(); }))
          .child(std::move(field))
          .child(
              render_named_div("picks").max_h(px(kListMaxPx)).overflow_y_scroll().flex_col().children(std::move(rows)));
  // Shown only when no row was drawn. While loading it says so, since matches may still arrive; a
  // list that already has rows gives no sign of loading.
  if (empty) {
    box.add_child(ui::div()
                      .padding_x(rem(0.75))
                      .padding_y(rem(0.5))
                      .text_size(rem(0.75))
                      .text_color(p.color(slot::kMuted))
                      .child(std::string(m.loading ? "Looking…" : "Nothing matches")));
  }
  return box;
}

}  // namespace parvisel::views
