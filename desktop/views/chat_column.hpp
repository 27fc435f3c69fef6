#pragma once
// The chat column (the notice line, the message list and the floating find bar), what stands between it
// and the composer (the typing indicator, or the question and approval cards), and the arrival marker of
// the newest transcript rows. Built on the main thread inside a frame; the arrival marker is the root
// view's and is updated by it before the frame's models are made.
#include <cstddef>
#include <optional>
#include <vector>

#include "desktop/ui/animation.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/approval_cards.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// The column's parts, each built by its own view.
struct ChatColumnModel {
  std::optional<ui::Element> notice_line;  // while the root view has a notice
  ui::Element message_list;                // the virtual message list "chat"
  std::optional<ui::Element> find_bar;     // while the find bar is open
};

// With the find bar open the list starts below it.
inline constexpr float kFindBarRoomPx = 58;

// The transcript keeps about four lines in view however tall the cards under it grow, unless a card
// needs them to show its title, the first lines of its body and its buttons.
inline constexpr float kTranscriptMinPx = 96;

ui::Element render_chat_column(ChatColumnModel model, const Palette& palette, Actions& actions);

// The control the message list shows while its newest row is out of view; the list makes it bring the
// newest row back.
ui::Element render_jump_to_latest(const Palette& palette);

struct ChatCardsModel {
  std::optional<ui::Element> typing_indicator;  // shown only while no card is
  std::optional<QuestionCardModel> question;
  std::optional<ApprovalCardModel> approval;
};

// In order: the typing indicator, or the question card above the approval card.
std::vector<ui::Element> render_chat_cards(ChatCardsModel model, const Palette& palette, Actions& actions);

// The last seen transcript length and the newest item that arrived on its own (a page of history does
// not count), which the rows animate.
struct ArrivalMarker {
  std::size_t seen = 0;
  std::optional<std::size_t> newest;
  ui::Instant at{};
};

// One frame's look at the transcript length (0 without a session): one to three new items mark the
// newest of them as arrived now; a first load, a jump of four or more or a shrinking list only update
// the length.
void note_arrivals(ArrivalMarker& marker, std::size_t length, ui::Instant now);

}  // namespace parvisel::views
