/*
 * Turns a row index into a finished list row. The closure from feed_row_builder fetches the row's
 * model and hands it to render_feed_row, which layers the entry and its reaction parts into a
 * centred column, slides that in for a fresh arrival, and hangs the handlers on the outer row.
 * Handlers decide from values copied out of the model and reach the root view through callbacks on
 * Actions. For the menu, menu_target reduces an item to a small key, which menu_message_text later
 * resolves against the items of that moment.
 */
#include "desktop/views/transcript_rows.hpp"

#include <cmath>
#include <utility>

#include "core/handed/handed.hpp"
#include "desktop/ui/context_menu.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/builders.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;

namespace {

// A plain cast would wrap a negative seq to a huge index: -1 would become 18446744073709551615.
std::uint64_t seq_index(std::int64_t seq) { return seq < 0 ? 0 : static_cast<std::uint64_t>(seq); }

// Each axis is tested alone and strictly: from a press at (100, 50), a pointer at (106, 56) still
// counts as held, while (107, 50) has strayed.
bool strayed(const PendingPress& press, QPointF at) {
  return std::abs(at.x() - press.x) > kPressSlopPx || std::abs(at.y() - press.y) > kPressSlopPx;
}

// Long press, drag, release and the clicks of a reaction row.
ui::Element reaction_gestures(ui::Element row, const RowModel& m, std::int64_t seq, Actions& actions) {
  // The handlers capture copies, never a reference to `m`: under feed_row_builder the model is a
  // local that is gone before any of them runs.
  const auto useq = static_cast<std::uint64_t>(seq);
  return std::move(row)
      .on_mouse_down(ui::MouseButton::Left,
                     [run = later(actions, [useq](Actions& a, float x, float y) { a.delay_reactions(useq, x, y); })](
                         const ui::MouseDownEvent& e, ui::EventContext&) {
                       // The second press of a double click has a count of 2, so it does not start
                       // another wait for the reaction bar.
                       if (e.click_count == 1)
                         run(static_cast<float>(e.position.x()), static_cast<float>(e.position.y()));
                     })
      .on_mouse_move([pending = m.pending_press, run = later(actions, [](Actions& a) { a.end_press(); })](
                         const ui::MouseMoveEvent& e, ui::EventContext&) {
        if (pending && strayed(*pending, e.position)) run();
      })
      .on_mouse_up(ui::MouseButton::Left, [run = later(actions, [](Actions& a) { a.end_press(); })](
                                              const ui::MouseUpEvent&, ui::EventContext&) { run(); })
      .on_click([useq, long_press = m.long_press, bar = m.bar_target,
                 run = later(actions, [](Actions& a, const std::function<void(Actions&)>& f) { f(a); })](
                    const ui::ClickEvent& e, ui::EventContext&) {
        // The order matters. A double click wins over the rest; the click that ends a long press
        // just clears the flag, since falling through to the last branch would close the bar that
        // press had opened.
        if (e.down.click_count == 2) {
          run([useq](Actions& a) { a.react(useq, std::string(kHeart)); });
        } else if (long_press) {
          run([](Actions& a) { a.clear_long_press(); });
        } else if (bar) {
          run([open = static_cast<std::uint64_t>(*bar)](Actions& a) { a.show_reactions(open); });
        }
      });
}

// The right press marks the item and opens the menu; the menu opens even once the root view is gone,
// and its items name the item again so nothing else can have taken its place.
ui::Element message_menu(ui::Element row, const MenuTarget& target, Actions& actions) {
  auto item = [&actions, target](void (Actions::*act)()) {
    return later(actions, [target, act](Actions& a) {
      a.set_menu_target(target);
      (a.*act)();
    });
  };
  return std::move(row).on_mouse_down(
      ui::MouseButton::Right,
      [mark = later(actions, [target](Actions& a) { a.set_menu_target(target); }), copy = item(&Actions::copy_message),
       quote = item(&Actions::quote_message)](const ui::MouseDownEvent& e, ui::EventContext& cx) {
        mark();
        // The target is already marked by now, so without a window the press still sets it and
        // merely opens no menu.
        ui::Window* window = cx.window();
        if (!window) return;
        ui::popup_menu(window, window->mapToGlobal(e.position.toPoint()),
                       {{"Copy message", copy}, {"Quote in reply", quote}});
      });
}

}  // namespace

std::optional<std::int64_t> reaction_seq(const std::deque<chat::Item>& items, std::size_t index,
                                         bool reactions_revision_known) {
  if (!reactions_revision_known || index >= items.size()) return std::nullopt;
  if (const auto* m = items[index].as<chat::Item::Message>()) return m->msg.seq;
  return std::nullopt;
}

bool row_arrives(const ArrivalMarker& marker, std::size_t row, ui::Instant now) {
  return marker.newest == row && now - marker.at < kArrivalFresh;
}

// Messages and groups are named by seq or id and looked up again when used; the owner's lines and
// status lines carry their text in the target itself, so copying them needs no lookup.
MenuTarget menu_target(const chat::Item& item) {
  if (const auto* m = item.as<chat::Item::Message>()) return {MenuTarget::Kind::Message, m->msg.seq, 0, {}};
  if (const auto* g = item.as<chat::Item::Notes>()) return {MenuTarget::Kind::Group, 0, g->id, {}};
  if (const auto* mine = item.as<chat::Item::Mine>()) return {MenuTarget::Kind::Line, 0, 0, handed::shown(mine->text)};
  if (const auto* s = item.as<chat::Item::Status>()) return {MenuTarget::Kind::Line, 0, 0, s->text};
  return {};
}

std::optional<std::string> menu_message_text(const std::deque<chat::Item>& items, const MenuTarget& target) {
  switch (target.kind) {
    case MenuTarget::Kind::Line: return target.text;
    case MenuTarget::Kind::Message:
      // Searched from the end, so should a seq occur twice, the later item is the one copied.
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (const auto* m = it->as<chat::Item::Message>(); m && m->msg.seq == target.seq) {
          return handed::shown(m->msg.body);
        }
      }
      return std::nullopt;
    case MenuTarget::Kind::Group:
      for (const auto& item : items) {
        if (const auto* g = item.as<chat::Item::Notes>(); g && g->id == target.group) {
          std::string text;
          for (const auto& line : g->lines) {
            // The separator waits until there is text: "a", "b" gives a, line feed, b, and empty
            // lines at the start add nothing.
            if (!text.empty()) text += '\n';
            text += line;
          }
          return text;
        }
      }
      return std::nullopt;
  }
  return std::nullopt;
}

ui::Element render_feed_row(const RowModel& m, const Palette& palette, Actions& actions) {
  ui::Element inner = m.reaction_seq ? render_indexed_div("rx-msg", seq_index(*m.reaction_seq))
                                     : ui::div().id("feedrow", m.index);
  // Full width up to the cap: a 600 px list gives a 600 px column, a 1200 px one a centred 780 px
  // column. The zero minimum lets this flex child shrink below the width of its content.
  inner = std::move(inner)
              .relative()
              .w(percent(100))
              .max_w(px(kRowMaxWidthPx))
              .min_w(px(0))
              .child(render_entry(m.entry, palette));
  if (m.reaction_seq) {
    if (m.reactions) inner.add_child(*m.reactions);
    if (m.reaction_bar) inner.add_child(*m.reaction_bar);
  }
  ui::Element centred = ui::div().w(percent(100)).flex_row().justify_center().child(std::move(inner));
  if (m.arriving) {
    const ui::Animation slide{kArrivalSlide, false, ease_out_quint};
    centred = ui::animate("arrive-" + std::to_string(m.index), slide, std::move(centred),
                          [](ui::Element e, float p) { return slide_in(std::move(e), p, kRowRisePx); });
  }
  ui::Element row =
      ui::div().id("row", m.index).text_size(transcript_text_size(m.text_scale)).child(std::move(centred));
  // Must stay ahead of the code below, which dereferences the item; a row without one gets neither
  // gestures nor menu.
  if (!m.entry.item) return row;
  if (m.reaction_seq) row = reaction_gestures(std::move(row), m, *m.reaction_seq, actions);
  // reaction_seq yields a value for messages alone, so a group's row has no click handler from
  // reaction_gestures to compete with this one.
  if (const auto* group = m.entry.item->as<chat::Item::Notes>()) {
    row = std::move(row).on_click([run = later(actions, [id = group->id](Actions& a) { a.toggle_group(id); })](
                                      const ui::ClickEvent&, ui::EventContext&) { run(); });
  }
  return message_menu(std::move(row), menu_target(*m.entry.item), actions);
}

// `actions` must already be owned by a shared_ptr, or the weak pointer is empty and rows come out
// blank. Holding it weakly keeps the list from prolonging the root view's life; the lock holds it
// while a row is built. The palette is copied, so new colours need a new builder.
ui::RowBuilder feed_row_builder(RowModelFn model_of, const Palette& palette, Actions& actions) {
  return [model_of = std::move(model_of), palette, weak = actions.weak_from_this()](std::size_t row) {
    auto a = weak.lock();
    if (!a) return ui::div();
    std::optional<RowModel> m = model_of(row);
    if (!m) return ui::div();
    return render_feed_row(*m, palette, *a);
  };
}

}  // namespace parvisel::views
