/*
 * Builds the reaction parts of one transcript message in two steps. reactions_model decides
 * whether the item can have reactions and copies what the frame needs; render_reactions then draws
 * a column, with the badge and the search panel when they apply, and a separate floating bar.
 * Clicks go out through Actions with the message's seq and change nothing here, so a new state
 * shows once a new model is built. Element ids are derived from seq, which keeps the parts of
 * different messages apart.
 */
#include "desktop/views/reactions.hpp"

#include <algorithm>
#include <utility>

#include "desktop/views/builders.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/transcript_entries.hpp"
#include "desktop/views/transcript_rows.hpp"

namespace parvisel::views {

using ui::px;
using ui::rem;

namespace {

constexpr float kQuickTextPx = 17;
constexpr float kResultTextPx = 18;
constexpr float kBadgeEmojiPx = 14;
constexpr float kBarInsetPx = 16;
constexpr float kSearchWidthPx = 320;
constexpr float kResultsMaxPx = 180;

// Ids are unsigned, and a plain cast would turn -1 into 18446744073709551615, which the
// multiplications below would then wrap. Negative numbers share the base 0 instead.
std::uint64_t id_base(std::int64_t seq) { return seq < 0 ? 0 : static_cast<std::uint64_t>(seq); }

QColor shade() { return QColor(0, 0, 0, 26); }  // black at alpha 0.1

std::vector<ui::BoxShadow> small_shadow() {
  return {ui::BoxShadow{{0, 1}, 3, 0, shade()}, ui::BoxShadow{{0, 1}, 2, -1, shade()}};
}
std::vector<ui::BoxShadow> medium_shadow() {
  return {ui::BoxShadow{{0, 4}, 6, -1, shade()}, ui::BoxShadow{{0, 2}, 4, -2, shade()}};
}

// A click on a reaction part is the part's alone: the row's handlers (closing the bar, the heart) never
// see it.
template <class F>
ui::Handler<ui::ClickEvent> own_click(Actions& actions, F f) {
  // Propagation is stopped before the action runs, so the click stays with this part whatever the
  // action does.
  return [run = later(actions, std::move(f))](const ui::ClickEvent&, ui::EventContext& cx) {
    cx.stop_propagation();
    run();
  };
}
// For the bar and the search panel themselves: a click on their padding or between two buttons
// does nothing, and does not reach the row beneath either.
ui::Handler<ui::ClickEvent> swallow_click() {
  return [](const ui::ClickEvent&, ui::EventContext& cx) { cx.stop_propagation(); };
}

ui::Element emoji_text(std::string emoji) {
  return ui::div().font_family(emoji_family()).font_fallbacks(emoji_fallbacks()).child(std::move(emoji));
}

ui::Element badge(const ReactionsModel& m, const Palette& p, Actions& actions) {
  // One reaction of the owner's among them is enough to give the whole badge its highlighted fill
  // and accent border.
  const bool mine = std::any_of(m.reactions.begin(), m.reactions.end(), [](const auto& r) { return r.mine; });
  // Sorting works on a copy, so the model keeps the message's order. With counts 1, 4, 2, 4 the
  // badge shows the two emoji counted 4, then the one counted 2, and the total 11, which includes
  // the emoji left out.
  const std::vector<plane::Reaction> sorted = sorted_reactions(m.reactions);
  const std::int64_t total = reaction_total(m.reactions);
  ui::Element b = render_indexed_div("rx-badge", id_base(m.seq))
                      .flex_row()
                      .items_center()
                      .gap(px(2))
                      .padding_y(px(1))
                      .padding_x(rem(0.5))
                      .rounded_full()
                      .cursor_pointer()
                      .bg(p.color(mine ? slot::kHighlight : slot::kRaised))
                      .border(2)
                      .border_color(p.color(mine ? slot::kAccent : slot::kBorder))
                      .shadow(small_shadow())
                      .on_click(own_click(
                          actions, [seq = static_cast<std::uint64_t>(m.seq)](Actions& a) { a.show_reactions(seq); }));
  for (std::size_t i = 0; i < sorted.size() && i < kBadgeEmoji; ++i) {
    b.add_child(emoji_text(sorted[i].emoji).text_size(px(kBadgeEmojiPx)));
  }
  // A single reaction shows as its emoji alone; the number appears from two on.
  if (total >= 2) {
    b.add_child(ui::div()
                    .padding_left(px(2))
                    .text_size(rem(0.75))
                    .font_weight(600)
                    .text_color(p.color(slot::kText))
                    .child(std::to_string(total)));
  }
  return b;
}

ui::Element search_panel(const ReactionsModel& m, const Palette& p, Actions& actions) {
  ui::InputProps props;
  props.placeholder = std::string(kEmojiSearchPlaceholder);
  props.on_change = [run = later(actions, [](Actions& a, const std::string& text) { a.find_emoji(text); })](
                        const std::string& text) { run(text); };
  // Enter takes the first result the owner sees.
  props.on_enter = [first = m.emoji_results.empty() ? std::string() : m.emoji_results.front(), seq = m.seq,
                    run = later(actions, [](Actions& a, std::uint64_t s, const std::string& e) { a.react(s, e); })](
                       const ui::EnterEvent&) {
    if (!first.empty()) run(static_cast<std::uint64_t>(seq), first);
  };
  ui::Element find_box = render_indexed_div("rx-find", id_base(m.seq))
                             .padding_x(rem(0.25))
                             .text_size(rem(0.875))
                             .text_color(p.color(slot::kText));
  // Without an input the box is still built but stays empty, and the handlers in props are dropped
  // with it.
  if (m.search_input) find_box.add_child(ui::text_input(*m.search_input, std::move(props)));

  ui::Element results = ui::div().flex_row().flex_wrap().gap(px(2)).max_h(px(kResultsMaxPx)).overflow_hidden();
  for (std::size_t i = 0; i < m.emoji_results.size() && i < kShownResults; ++i) {
    // Each message owns a block of 64 ids: seq 2 uses 128 to 175 for its 48 results and seq 3
    // starts at 192. Raising kShownResults above 64 would make neighbouring messages share ids.
    results.add_child(render_emoji_button("rx-found", id_base(m.seq) * 64 + i, m.emoji_results[i], kResultTextPx,
                                          p.color(slot::kPane), m.seq, actions));
  }
  return ui::div()
      .id("rx-search", id_base(m.seq))
      .flex_col()
      .gap(rem(0.25))
      .padding(rem(0.5))
      .margin_top(rem(0.25))
      .w(px(kSearchWidthPx))
      .rounded(rem(0.75))
      .bg(p.color(slot::kRaised))
      .border(1)
      .border_color(p.color(slot::kBorder))
      .shadow(medium_shadow())
      .on_click(swallow_click())
      .child(std::move(find_box))
      .child(std::move(results));
}

// Built for closed bars too and merely hidden, so opening one changes a flag and not the set of
// elements.
ui::Element bar(const ReactionsModel& m, const Palette& p, Actions& actions) {
  ui::Element b = ui::div()
                      .id("rx-bar", id_base(m.seq))
                      .absolute()
                      .top(px(-10))
                      .flex_row()
                      .items_center()
                      .gap(px(2))
                      .padding(px(3))
                      .rounded_full()
                      .bg(p.color(slot::kRaised))
                      .border(1)
                      .border_color(p.color(slot::kBorder))
                      .shadow(medium_shadow())
                      .hidden(!m.bar_open)
                      .on_click(swallow_click());
  // The bar sits at the edge opposite the badge: left for the owner's bubble, whose badge is
  // aligned to the end, and right for the others.
  b = m.owner_bubble ? std::move(b).left(px(kBarInsetPx)) : std::move(b).right(px(kBarInsetPx));
  for (std::size_t i = 0; i < kQuickReactions.size(); ++i) {
    // The same scheme with blocks of 8: seq 2 uses 16 to 21 for the six quick reactions, and seq 3
    // starts at 24. A list longer than eight needs a larger factor.
    b.add_child(render_emoji_button("rx-quick", id_base(m.seq) * 8 + i, std::string(kQuickReactions[i]), kQuickTextPx,
                                    p.color(slot::kPane), m.seq, actions));
  }
  b.add_child(render_indexed_div("rx-more", id_base(m.seq))
                  .padding_x(rem(0.5))
                  .rounded_full()
                  .cursor_pointer()
                  .text_color(p.color(slot::kMuted))
                  .hover_bg(p.color(slot::kPane))
                  .on_click(own_click(
                      actions, [seq = static_cast<std::uint64_t>(m.seq)](Actions& a) { a.open_emoji_search(seq); }))
                  .child("+"));
  return b;
}

}  // namespace

std::optional<ReactionsModel> reactions_model(const std::deque<chat::Item>& items, std::size_t index,
                                              bool revision_known, std::optional<std::int64_t> bar_target,
                                              bool search_flag, bool bubbles,
                                              const std::vector<std::string>& emoji_results,
                                              const ui::Input* search_input) {
  const std::optional<std::int64_t> seq = reaction_seq(items, index, revision_known);
  if (!seq) return std::nullopt;
  ReactionsModel m;
  m.seq = *seq;
  // The dereference relies on reaction_seq giving a number for message items alone; the early
  // return above must stay in front of it.
  m.reactions = items[index].as<chat::Item::Message>()->msg.reactions;
  // Compares two optionals. seq holds a value by now, so an empty target never matches and the bar
  // stays closed.
  m.bar_open = bar_target == seq;
  // The search flag does not say which message it belongs to, so it counts only together with the
  // bar target. The other messages skip the copy of the results.
  m.search_open = m.bar_open && search_flag;
  if (m.search_open) m.emoji_results = emoji_results;
  m.search_input = search_input;
  m.owner_bubble = bubbles && sender_key(items[index]) == "me";
  return m;
}

std::vector<plane::Reaction> sorted_reactions(std::vector<plane::Reaction> reactions) {
  // The sort must be stable: with a plain sort, emoji of equal count could change places between
  // frames.
  std::stable_sort(reactions.begin(), reactions.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return reactions;
}

std::int64_t reaction_total(const std::vector<plane::Reaction>& reactions) {
  std::int64_t total = 0;
  for (const auto& r : reactions) total += r.count;
  return total;
}

QString emoji_family() { return QStringLiteral("Noto Color Emoji"); }

QStringList emoji_fallbacks() { return {"Apple Color Emoji", family(kFontText), "Noto Sans CJK JP"}; }

ReactionParts render_reactions(const ReactionsModel& m, const Palette& p, Actions& actions) {
  // The badge is a pill as wide as its emoji, on the side of the message it belongs to.
  ui::Element column = ui::div().flex_col().padding_x(rem(1));
  // The negative margin pulls the badge 8 px up over the lower edge of the owner's bubble;
  // elsewhere it keeps 2 px of distance.
  column = m.owner_bubble ? std::move(column).items(ui::Align::End).margin_top(px(-8))
                          : std::move(column).items(ui::Align::Start).margin_top(px(2));
  // With no reactions and no open search the column stays empty, yet it is still returned so that
  // the caller gets both parts.
  if (!m.reactions.empty()) column.add_child(badge(m, p, actions));
  if (m.search_open) column.add_child(search_panel(m, p, actions));
  return {std::move(column), bar(m, p, actions)};
}

ui::Element render_emoji_button(std::string_view name, std::uint64_t index, std::string emoji, float text_px,
                                QColor hover, std::int64_t seq, Actions& actions) {
  // The handler copies the emoji before child moves the string into the label. With the two calls
  // swapped, the handler would capture a string already moved from.
  return render_indexed_div(name, index)
      .padding_x(rem(0.25))
      .rounded(rem(0.375))
      .cursor_pointer()
      .text_size(px(text_px))
      .hover_bg(hover)
      .font_family(emoji_family())
      .font_fallbacks(emoji_fallbacks())
      .on_click(own_click(actions, [seq = static_cast<std::uint64_t>(seq), emoji](Actions& a) { a.react(seq, emoji); }))
      .child(std::move(emoji));
}

}  // namespace parvisel::views
