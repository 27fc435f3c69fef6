#pragma once
// The rows of the message list: each wraps one transcript entry with its reaction parts, slides in when
// its item has just arrived, and carries the row gestures (long press and drag, double-click heart,
// clicks that close the reaction bar, the group toggle) and the message menu. Rows keep nothing: the
// pending press, the long-press flag, the reaction bar and the menu's target are the root view's, read
// from the model and changed through Actions. Built on the main thread inside a frame; the menu opens
// with a popup and its items run later, after the frame.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/chat/item.hpp"
#include "desktop/ui/animation.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/ui/virtual_list.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/chat_column.hpp"
#include "desktop/views/palette.hpp"
#include "desktop/views/transcript_entries.hpp"

namespace parvisel::views {

inline constexpr float kRowMaxWidthPx = 780;
inline constexpr float kRowTextPx = 15;
// The messages' text at the owner's text size factor: each row's, and the list's around the rows, whose
// line is what a notch of the wheel scrolls by.
inline ui::Length transcript_text_size(float text_scale) { return ui::px(kRowTextPx * text_scale); }
// A press moved further than this on either axis is a drag, not a long press.
inline constexpr float kPressSlopPx = 6;
inline constexpr std::chrono::milliseconds kArrivalFresh{2000};
inline constexpr std::chrono::milliseconds kArrivalSlide{320};
inline constexpr std::string_view kHeart = "❤️";

// The left press the root view holds while it waits to open the reaction bar.
struct PendingPress {
  std::int64_t seq = 0;
  float x = 0;
  float y = 0;
};

// What one row reads.
struct RowModel {
  std::size_t index = 0;
  EntryModel entry;          // render_entry's model; no item past the end of the transcript
  float text_scale = 1.0f;   // the owner's text size factor
  bool arriving = false;     // row_arrives for this row
  // Set for a reaction row (a service message while the thread's reactions revision is known), with
  // its reactions column and reaction bar.
  std::optional<std::int64_t> reaction_seq;
  std::optional<ui::Element> reactions;
  std::optional<ui::Element> reaction_bar;
  std::optional<std::int64_t> bar_target;  // the message whose reaction bar is open
  std::optional<PendingPress> pending_press;
  bool long_press = false;
};

// The seq of the item at `index` when its row is a reaction row.
std::optional<std::int64_t> reaction_seq(const std::deque<chat::Item>& items, std::size_t index,
                                         bool reactions_revision_known);

// Whether the row slides in: it is the newest arrival and that was marked less than 2 s ago (a clock
// reading earlier than the mark counts as fresh).
bool row_arrives(const ArrivalMarker& marker, std::size_t row, ui::Instant now);

// What the message menu of an item acts on.
MenuTarget menu_target(const chat::Item& item);
// The text "Copy message" and "Quote in reply" take from the target, looked up afresh: a message's body
// as shown, a group's lines joined by line feeds, a line's own text; none when the item is gone.
std::optional<std::string> menu_message_text(const std::deque<chat::Item>& items, const MenuTarget& target);

ui::Element render_feed_row(const RowModel& model, const Palette& palette, Actions& actions);

// The message list's row builder: the model of a row, or none while the root view has no transcript
// (the row is then an empty element, as it is once the root view is gone).
using RowModelFn = std::function<std::optional<RowModel>(std::size_t row)>;
ui::RowBuilder feed_row_builder(RowModelFn model_of, const Palette& palette, Actions& actions);

}  // namespace parvisel::views
