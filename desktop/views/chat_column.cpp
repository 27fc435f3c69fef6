/*
 * Puts parts that are already built into the chat column, moving them out of the model, and
 * chooses what stands under it. It also decides which transcript rows count as new, in a marker
 * that the caller keeps between frames.
 */
#include "desktop/views/chat_column.hpp"

#include <utility>

#include "desktop/views/builders.hpp"

namespace parvisel::views {

using ui::px;

namespace {
constexpr std::size_t kMaxArrivals = 3;
// How readily the transcript gives up its few lines to the cards: so little that the cards first shrink to
// their least and only then does the transcript give way.
constexpr float kTranscriptShrink = 0.001f;
}  // namespace

ui::Element render_chat_column(ChatColumnModel model, const Palette&, Actions&) {
  ui::Element column = render_named_div("chat-column")
                           .flex_col()
                           .relative()
                           .grow(1)
                           .shrink(kTranscriptShrink)
                           .basis(px(kTranscriptMinPx))
                           .min_w(px(0))
                           .min_h(px(0))
                           .when(model.find_bar.has_value(),
                                 [](ui::Element e) { return std::move(e).padding_top(px(kFindBarRoomPx)); });
  if (model.notice_line) column.add_child(std::move(*model.notice_line));
  // The list takes all the height that the notice line leaves.
  column.add_child(std::move(model.message_list).flex_1().min_h(px(0)));
  if (model.find_bar) column.add_child(std::move(*model.find_bar));
  return column;
}

ui::Element render_jump_to_latest(const Palette& palette) {
  // The calls after the builder replace its background, vertical padding, corners and text size.
  return render_text_button("jump-latest", "Jump to latest", false, palette)
      .bg(palette.color(slot::kBackdrop))
      .padding_y(px(3))
      .rounded(px(9999))
      .text_size(ui::rem(0.75))
      .shadow({ui::BoxShadow{{0, 2}, 6, -1, QColor(0, 0, 0, 40)}});
}

std::vector<ui::Element> render_chat_cards(ChatCardsModel model, const Palette& palette, Actions& actions) {
  std::vector<ui::Element> out;
  // Either card hides the typing indicator; with none of the three the result is empty.
  if (!model.question && !model.approval) {
    if (model.typing_indicator) out.push_back(std::move(*model.typing_indicator));
    return out;
  }
  if (model.question) out.push_back(render_question_card(*model.question, palette, actions));
  if (model.approval) out.push_back(render_approval_card(*model.approval, palette, actions));
  return out;
}

void note_arrivals(ArrivalMarker& marker, std::size_t length, ui::Instant now) {
  // With 10 seen, a length of 12 marks row 11, while 14 marks nothing and leaves the earlier mark.
  // Checking that the length grew comes before the unsigned subtraction, which would wrap for a
  // shorter list.
  if (marker.seen > 0 && length > marker.seen && length - marker.seen <= kMaxArrivals) {
    marker.newest = length - 1;
    marker.at = now;
  }
  // Updated in every case, so a jump is judged once and the next row counts from the new length.
  marker.seen = length;
}

}  // namespace parvisel::views
