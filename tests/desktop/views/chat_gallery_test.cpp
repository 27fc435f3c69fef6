// The chat screen in every palette, both layouts side by side with the cards under them: kPng files under
// the build folder for people to look at, and pixel probes where a fault would show.
#include <gtest/gtest.h>

#include <QDir>

#include "desktop/ui/window.hpp"
#include "desktop/views/chat_column.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/transcript_entries.hpp"
#include "tests/desktop/views/tree_probe.hpp"
#include "tests/support/paths.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {

using namespace std::chrono_literals;
using ui::percent;
using ui::px;
using ui::rem;

// One conversation with each kind of entry the gallery draws: the owner's, the agent's and another
// person's messages, tool notes, a status line and a message held as Mine. The order matters,
// because screen() singles out the entry at index 2.
std::deque<chat::Item> sample() {
  using test::message;
  return {
      message(1, "seat", "Can you tidy the notes in Taxes and tell me what changed?"),
      message(2, "instance", "Sure. I'll read the folder first."),
      message(3, "instance", "There are three files; the receipts list has duplicates."),
      chat::Item{chat::Item::Notes{{"✓ read Taxes/receipts.txt", "✗ run sort: not allowed", "? edit receipts.txt"}, 1}},
      chat::Item{chat::Item::Status{"connected"}},
      message(4, "channel", "I can look at it too", "Ana"),
      chat::Item{chat::Item::Mine{"Go ahead, but show me the change first."}},
  };
}

// Builds the whole tree anew on each call, since the window calls it for a frame. The guard comes
// from the caller so that one guard outlives these rebuilds, and both cards share it.
ui::Element screen(const Palette& p, Actions& actions, const std::shared_ptr<CardGuard>& guard) {
  const auto items = sample();
  const look::Look agent{"Helper Bot", std::nullopt, std::nullopt, 1};
  // Called once for each layout. The two lists get different ids because both stand in the same
  // tree.
  auto transcript = [&](bool bubbles) {
    ui::Element list = ui::div().id(bubbles ? "chat" : "chat-columns").flex_col().padding_y(px(3));
    for (std::size_t i = 0; i < items.size(); ++i) {
      list.add_child(render_entry(entry_model(items, i, agent, bubbles, i == 2, {1}, "/nonexistent"), p));
    }
    return list;
  };
  ChatColumnModel column;
  column.notice_line = ui::div().padding_x(rem(1)).text_color(p.color(slot::kDanger)).child("A notice line.");
  column.message_list = ui::div()
                            .flex_row()
                            .child(ui::div().w(percent(50)).child(transcript(true)))
                            .child(ui::div().w(percent(50)).child(transcript(false)));

  // The added line hides a right-to-left override (U+202E) before "txt.exe", so the pictures show
  // how the preview treats a deceptive name.
  std::string diff = "--- a/receipts.txt\n+++ b/receipts.txt\n@@ -1,20 +1,20 @@\n+cat \u202Etxt.exe\n";
  // Every fifth receipt is a removed line: 5, 10, 15 and 20 start with "-", the other sixteen with
  // a space as context. That makes the preview long enough to press on the card's height.
  for (int i = 1; i <= 20; ++i) diff += (i % 5 == 0 ? "-" : " ") + std::string("receipt ") + std::to_string(i) + "\n";
  ApprovalCardModel approval;
  approval.key = "r1";
  approval.tool = policy::Tool::Edit;
  approval.what = "edit Taxes/receipts.txt";
  approval.preview = diff;
  approval.until_quit_label = "allow edits in Taxes until you quit";
  approval.queue_length = 3;
  approval.agent_name = "Helper Bot";
  approval.agent_look = agent;
  approval.guard = guard;
  // The first card slot stays empty; the question and the approval are drawn together.
  ChatCardsModel cards{std::nullopt,
                       QuestionCardModel{"q1", "Shall I also merge the two receipts lists?", "Helper Bot", guard},
                       approval};
  ui::Element root = ui::div()
                         .w(px(1200))
                         .h(px(1100))
                         .flex_col()
                         .bg(p.color(slot::kBackdrop))
                         .text_color(p.color(slot::kText))
                         .font_family(family(kFontText))
                         .font_fallbacks(root_font_fallbacks())
                         .line_height(1.45f)
                         .child(render_chat_column(std::move(column), p, actions));
  // The root is a flex column, so cards appended after the chat column land under it.
  for (auto& card : render_chat_cards(std::move(cards), p, actions)) root.add_child(std::move(card));
  return root;
}


TEST(ChatGallery, TheChatScreenInEveryPalette) {
  register_fonts();
  const QString out = QString::fromStdString((parvisel::test::build_dir() / "desktop-gallery").string());
  QDir().mkpath(out);
  auto actions = std::make_shared<test::RecordingActions>();
  ui::Instant now = ui::Instant{} + 1h;
  for (const auto& p : kPalettes) {
    SCOPED_TRACE(std::string(p.name));
    auto guard = std::make_shared<CardGuard>();
    ui::Window window([&] { return screen(p, *actions, guard); });
    // The clock reads now by reference, so adding to now moves the animations without waiting in
    // real time.
    window.animator().set_clock([&] { return now; });
    window.resize(1200, 1100);
    window.show();
    // The first frame starts the cards' slide-in; the frame after the one-second jump lays them
    // out at rest, which the probes below depend on.
    window.frame_now();
    now += 1s;  // past the slide-in
    window.frame_now();
    // At scale 1.0 one image pixel is one layout unit, so laid rectangles can index the image
    // directly.
    QImage image = window.render_image(1.0);
    ASSERT_TRUE(image.save(out + "/chat-" + QString::fromUtf8(p.name.data(), p.name.size()) + ".png"));

    // The row's id comes from the approval's key "r1"; the card itself is the row's first child.
    const ui::Element* row = ui::find(window.tree(), "card-in-" + std::to_string(card_key("r1")));
    ASSERT_NE(row, nullptr);
    const QRectF card = row->kids().front().laid.rect;
    expect_near(image.pixelColor(static_cast<int>(card.left()), static_cast<int>(card.center().y())),
                p.color(slot::kAccent), "card border");
    // Four pixels in from the left edge is past the border, at mid-height like the border probe.
    expect_near(image.pixelColor(QPointF(card.left() + 4, card.center().y()).toPoint()), p.color(slot::kRaised),
                "card background");
    EXPECT_LE(card.bottom(), 1100) << "the cards fit under the list";
  }
}

}  // namespace
}  // namespace parvisel::views
