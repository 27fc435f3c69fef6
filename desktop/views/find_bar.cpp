/*
 * Draws the find bar from its model and works out which hit a step lands on. Typing asks the root
 * view to find; Enter, the arrow keys, the arrow buttons and a click on a row all lead to show_hit
 * with an index into the model's hits. Step targets are fixed while the bar is built, so a handler
 * acts on the hits that were drawn, and the next frame's handlers start from the new selection.
 * Names and message text from outside pass through the outside-text helpers before they are shown.
 */
#include "desktop/views/find_bar.hpp"

#include <algorithm>
#include <utility>

#include "core/util/text.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/outside_text.hpp"

namespace parvisel::views {

using ui::px;
using ui::rem;

namespace {

constexpr float kHitsMaxPx = 260;
constexpr std::size_t kStampMin = 16;  // "YYYY-MM-DDTHH:MM"

std::vector<ui::BoxShadow> large_shadow() {
  const QColor shade(0, 0, 0, 26);
  return {ui::BoxShadow{{0, 10}, 15, -3, shade}, ui::BoxShadow{{0, 4}, 6, -4, shade}};
}

// Bytes of multi-byte UTF-8 characters fail this test whether char is signed or not, so text that
// passes can be cut at any byte.
bool plain_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Runs the step on the hits the owner sees.
std::function<void()> stepper(const FindBarModel& m, int step, Actions& actions) {
  // The target is worked out now, from this frame's selection. Without hits it is empty and the
  // step starts no job.
  return [target = step_target(m.selected, m.hits.size(), m.stepping, step),
          run = later(actions, [](Actions& a, std::size_t i) { a.show_hit(i); })] {
    if (target) run(*target);
  };
}

ui::Element snippet(const find::Hit& h, const Palette& p) {
  OutsideText shown(p.color(slot::kDanger));
  shown.outside(h.before);
  // The bounds are taken from the text as shown, because escapes can make it longer than the raw
  // strings. If before fills 10 positions and the hit 4, the accent run goes from 10 to 14.
  const std::size_t from = shown.text().size();
  shown.outside(h.hit);
  const std::size_t to = shown.text().size();
  shown.outside(h.after);
  std::vector<ui::TextRun> runs{ui::TextRun{from, to, 700, p.color(slot::kAccent)}};
  runs.insert(runs.end(), shown.runs().begin(), shown.runs().end());
  return ui::styled_text(shown.text(), std::move(runs));
}

// i is both the row's place in the list and the index given to show_hit, so rows must be built
// from the same order of hits as the model's.
ui::Element hit_row(std::size_t i, const FoundHit& found, const FindBarModel& m, const Palette& p, Actions& actions) {
  const QColor danger = p.color(slot::kDanger);
  return render_indexed_div("hit", i)
      .padding_y(rem(0.25))
      .padding_x(rem(0.75))
      .rounded(rem(0.375))
      .cursor_pointer()
      .when(i == m.selected, [&](ui::Element e) { return std::move(e).bg(p.color(slot::kBackdrop)); })
      .on_click(click_runs(actions, [i](Actions& a) { a.show_hit(i); }))
      .child(ui::div()
                 .flex_row()
                 .gap(rem(0.5))
                 .text_size(rem(0.75))
                 .child(ui::div()
                            .text_color(p.color(slot::kAccent))
                            .child(found.hit.who.kind == find::Who::Me
                                       ? ui::text(hit_who(found.hit.who, m.agent_name))
                                       : outside_text(hit_who(found.hit.who, m.agent_name), danger)))
                 .child(ui::div().text_color(p.color(slot::kMuted)).child(hit_time(found.hit.at, found.loaded))))
      .child(ui::div().text_size(rem(0.875)).text_color(p.color(slot::kText)).child(snippet(found.hit, p)));
}

}  // namespace

// Takes the hits by value, so the filtering works on the function's own list.
std::vector<FoundHit> hits_to_show(std::vector<FoundHit> hits, std::optional<std::int64_t> hits_room,
                                   std::optional<std::int64_t> open_room, std::size_t item_count) {
  // Two empty optionals compare equal, so the missing room is tested first; otherwise hits without
  // a room would pass while no room is open.
  if (!hits_room || hits_room != open_room) return {};
  // With 5 items, a loaded hit at index 4 stays and one at 5 goes. Hits from the service search
  // are not tested, as they are not among the loaded items.
  std::erase_if(hits, [&](const FoundHit& h) { return h.loaded && h.hit.index >= item_count; });
  return hits;
}

// selected counts from 0 and the text from 1: selected 0 of 12 hits reads "1 of 12", or "1 of 12+"
// while a service search may still add some.
std::string find_counter(std::string_view query, std::size_t hits, std::size_t selected, bool service_search) {
  if (text::trim(query).empty()) return {};
  // "no matches" has to wait until no service search is due or running.
  if (hits == 0) return service_search ? "searching…" : "no matches";
  std::string out = std::to_string(selected + 1) + " of " + std::to_string(hits);
  if (service_search) out += '+';
  return out;
}

std::optional<std::size_t> step_target(std::size_t selected, std::size_t hits, bool stepping, int step) {
  if (hits == 0) return std::nullopt;
  // The list may have become shorter since the selection was made, so the selection is first
  // brought back into range.
  selected = std::min(selected, hits - 1);
  if (!stepping) return selected;
  // With 3 hits, a step back from 0 gives 2 and a step forward from 2 gives 0. Testing for 0
  // before subtracting keeps the unsigned index from wrapping to a huge value.
  if (step < 0) return selected == 0 ? hits - 1 : selected - 1;
  return selected + 1 == hits ? 0 : selected + 1;
}

std::string hit_who(const find::Who& who, std::string_view agent_name) {
  switch (who.kind) {
    case find::Who::Me: return "you";
    case find::Who::Agent: return std::string(agent_name);
    case find::Who::Someone: return who.name;
  }
  // Reached only if kind holds a value outside the three cases.
  return {};
}

// Only the first 16 characters are tested and used, so seconds or a zone after them do no harm.
// The time of day starts at position 11, just after the "T", and takes 5 characters. A stamp with
// other than printable ASCII there gives an empty text.
std::string hit_time(std::string_view at, bool loaded) {
  if (at.size() < kStampMin || !plain_ascii(at.substr(0, kStampMin))) return {};
  if (loaded) return std::string(at.substr(11, 5));
  return std::string(at.substr(0, kStampMin)) + " · earlier";
}

// "Find" must match the key context that render_find_bar sets, and the action names must match its
// handlers, or the arrow keys do nothing.
std::vector<ui::KeyBinding> find_bar_bindings() {
  return {{"up", std::string(kFindPreviousAction), "Find"}, {"down", std::string(kFindNextAction), "Find"}};
}

ui::Element render_query_field(ui::Element box, const ui::Input* input, ui::InputProps props, const Palette& p) {
  // The box draws the input's frame, with the composer's insets left and right of the text (and less
  // above and below, to stay within the room the find bar has over the list).
  props.frameless = true;
  box = std::move(box)
            .bg(p.color(slot::kRaised))
            .border(1)
            .border_color(p.color(slot::kBorder))
            .rounded(rem(0.5))
            .padding_left(rem(1))
            .padding_right(rem(0.5))
            .padding_y(rem(0.25))
            .text_color(p.color(slot::kText));
  // Without an input the frame is still drawn, only empty.
  if (input) box.add_child(ui::text_input(*input, std::move(props)));
  return box;
}

// Rows stop at kFindRows while the counter and the steps cover all hits: 75 hits give 60 rows and
// "1 of 75".
std::vector<ui::Element> render_hit_rows(const FindBarModel& m, const Palette& p, Actions& actions) {
  std::vector<ui::Element> rows;
  for (std::size_t i = 0; i < m.hits.size() && i < kFindRows; ++i) rows.push_back(hit_row(i, m.hits[i], m, p, actions));
  return rows;
}

ui::Element render_find_bar(const FindBarModel& m, const Palette& p, Actions& actions) {
  ui::InputProps props;
  props.placeholder = std::string(kFindPlaceholder);
  props.on_change = [run = later(actions, [](Actions& a, const std::string& text) { a.find(text); })](
                        const std::string& text) { run(text); };
  // Both directions are prepared here, and the Shift key picks one when Enter is pressed.
  props.on_enter = [back = stepper(m, -1, actions), forth = stepper(m, +1, actions)](const ui::EnterEvent& e) {
    e.shift ? back() : forth();
  };
  ui::Element field = render_query_field(render_named_div("find-field").flex_1().min_w(px(0)), m.input,
                                         std::move(props), p);

  ui::Element controls =
      ui::div()
          .flex_row()
          .items_center()
          .gap(rem(0.5))
          .child(std::move(field))
          .child(ui::div()
                     .text_size(rem(0.75))
                     .text_color(p.color(slot::kMuted))
                     .child(find_counter(m.query, m.hits.size(), m.selected, m.service_search)))
          .child(render_small_button("find-prev", "↑", slot::kText, slot::kBackdrop, p)
                     .on_click([f = stepper(m, -1, actions)](const ui::ClickEvent&, ui::EventContext&) { f(); }))
          .child(render_small_button("find-next", "↓", slot::kText, slot::kBackdrop, p)
                     .on_click([f = stepper(m, +1, actions)](const ui::ClickEvent&, ui::EventContext&) { f(); }))
          .child(render_small_button("find-close", "✕", slot::kMuted, slot::kBackdrop, p)
                     .on_click(click_runs(actions, [](Actions& a) { a.close_find(); })));

  // Placed absolutely, the bar floats over the chat and takes no room from it. Escape and the
  // arrow actions are handled on the bar itself, so they serve whatever has the focus inside it.
  ui::Element bar = render_named_div("find")
                        .absolute()
                        .top(px(8))
                        .left(px(16))
                        .right(px(16))
                        .bg(p.color(slot::kPane))
                        .border(1)
                        .border_color(p.color(slot::kAccent))
                        .rounded(rem(0.5))
                        .shadow(large_shadow())
                        .padding(rem(0.5))
                        .flex_col()
                        .gap(rem(0.25))
                        .key_context("Find")
                        .on_action("escape", later(actions, [](Actions& a) { a.close_find(); }))
                        .on_action(std::string(kFindPreviousAction), stepper(m, -1, actions))
                        .on_action(std::string(kFindNextAction), stepper(m, +1, actions))
                        .child(std::move(controls));
  // The rows go away once a hit has been shown, so that they do not cover the chat while the owner
  // steps through it.
  if (!m.hits.empty() && !m.stepping) {
    bar.add_child(render_named_div("hits")
                      .max_h(px(kHitsMaxPx))
                      .overflow_y_scroll()
                      .flex_col()
                      .children(render_hit_rows(m, p, actions)));
  }
  return bar;
}

}  // namespace parvisel::views
