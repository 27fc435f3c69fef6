// The reactions, the find bar and the switcher in every palette: kPng files under the build folder for
// people to look at, and probes where a fault would show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include "desktop/views/find_bar.hpp"
#include "desktop/views/reactions.hpp"
#include "desktop/views/switcher.hpp"
#include "tests/desktop/views/overlay_host.hpp"
#include "tests/support/paths.hpp"

namespace parvisel::views {
namespace {

using ui::percent;
using ui::px;
using ui::rem;

QString out_dir() {
  const QString out = QString::fromStdString((parvisel::test::build_dir() / "desktop-gallery").string());
  QDir().mkpath(out);
  return out;
}

// Callers set the input's text just before this, so the frames pumped here are what bring it onto
// the screen. The returned image is probed with window coordinates used directly as pixels, which
// takes one image pixel per logical pixel. The palette's name is passed with its size, so it needs
// no terminating null.
QImage shot(test::OverlayHost& h, const char* name, const Palette& p) {
  h.frame();
  h.frame();
  QImage image = h.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(image.save(out_dir() + "/" + name + "-" + QString::fromUtf8(p.name.data(), p.name.size()) + ".png"));
  return image;
}

ui::Element message_box(std::string body, const Palette& p) {
  return ui::div()
      .padding(rem(0.75))
      .margin_x(rem(1))
      .rounded(rem(0.75))
      .bg(p.color(slot::kRaised))
      .child(std::move(body));
}

TEST(OverlaysGallery, ReactionsFindBarAndSwitcherInEveryPalette) {
  for (const Palette& p : kPalettes) {
    SCOPED_TRACE(std::string(p.name));
    {
      // Each view has its own host in its own block, so one window is closed before the next
      // opens. The model is rebuilt on every frame, which lets it follow the input.
      test::OverlayHost h(
          [&](const ui::Input& input) {
            ReactionsModel m;
            m.seq = 7;
            // Just one of the three entries has its flag set, and the badge probe below depends on
            // that one.
            m.reactions = {{"👍", 1, false}, {"🎉", 3, true}, {"❤️", 3, false}};
            m.emoji_results = {"❤️", "💖", "💔", "💕", "💞", "💗", "💓", "🫀", "♥️", "😍"};
            m.search_input = &input;
            // Both parts are open at once, so a single picture shows the badge, the bar and the
            // search results together.
            m.bar_open = m.search_open = true;
            ReactionParts parts = render_reactions(m, p, *std::make_shared<Actions>());
            return ui::div()
                .relative()
                .margin_top(px(40))
                .w(px(640))
                .child(message_box("Done reading: 42 receipts, two of them twice.", p))
                .child(std::move(parts.column))
                .child(std::move(parts.bar));
          },
          {700, 360}, &p);
      set_input_text(*h.input, "heart");
      const QImage image = shot(h, "reactions", p);
      const QRectF badge = *h.window.bounds("rx-badge-7");
      // Reads 6 pixels in from the right edge at mid height, to meet the fill instead of the
      // emoji: a badge ending at x = 80 is read at 74.
      const QColor fill = image.pixelColor(QPointF(badge.right() - 6, badge.center().y()).toPoint());
      EXPECT_NEAR(fill.red(), p.color(slot::kHighlight).red(), 3) << "the owner's reaction marks the badge";
    }
    {
      test::OverlayHost h(
          [&](const ui::Input& input) {
            FindBarModel m;
            m.input = &input;
            // Taken from the live input, so it becomes "tax" on the first frame after
            // set_input_text below.
            m.query = input.text();
            m.agent_name = "Helper Bot";
            m.service_search = true;
            find::Hit a;
            a.who = {find::Who::Agent, ""};
            a.at = "2026-12-16T09:30:00Z";
            a.before = "…I'll file the ";
            a.hit = "tax";
            a.after = " return once you say so";
            // Starts as a copy, so every field that should differ is overwritten. This hit covers
            // the other edge: nothing stands before the match, and "Tax" runs straight into "es
            // for 2025" with no space between.
            find::Hit b = a;
            b.who = {find::Who::Me, ""};
            b.at = "2025-04-02T18:05:00Z";
            b.before = "";
            b.hit = "Tax";
            b.after = "es for 2025 are in the shared folder";
            // The flag marks the selected hit. It is on the first one, which is why the probe
            // looks at "hit-0".
            m.hits = {{a, true}, {b, false}};
            return ui::div().relative().flex_1().child(render_find_bar(m, p, *std::make_shared<Actions>()));
          },
          {700, 260}, &p);
      set_input_text(*h.input, "tax");
      const QImage image = shot(h, "find-bar", p);
      const QRectF row = *h.window.bounds("hit-0");
      // Near the right end of the row, away from the excerpt's start. Red and blue are both
      // compared with the backdrop, within 3 steps out of 255.
      const QColor selected = image.pixelColor(QPointF(row.right() - 4, row.center().y()).toPoint());
      EXPECT_NEAR(selected.red(), p.color(slot::kBackdrop).red(), 3) << "the selected hit";
      EXPECT_NEAR(selected.blue(), p.color(slot::kBackdrop).blue(), 3) << "the selected hit";
    }
    {
      test::OverlayHost h(
          [&](const ui::Input& input) {
            SwitcherModel m;
            m.input = &input;
            m.candidates = {{SwitcherKind::Thread, "Sorting receipts", "yesterday"},
                            {SwitcherKind::Agent, "Helper Bot", "private"},
                            {SwitcherKind::Folder, "Taxes", "/home/owner/Documents/Taxes"},
                            {SwitcherKind::File, "receipts.txt", "Taxes/2026/receipts.txt"}};
            // Positions in candidates, in the order to show. They are fixed here, so typing "re"
            // changes the input's text but not this list: "Helper Bot" stays in it without
            // containing those letters.
            m.ranked = {0, 1, 2, 3};
            return render_switcher(m, p, *std::make_shared<Actions>());
          },
          {800, 320}, &p);
      set_input_text(*h.input, "re");
      const QImage image = shot(h, "switcher", p);
      const QRectF box = *h.window.bounds("switcher");
      // The middle of the top edge, clear of the rounded corners. The casts cut fractions off
      // where toPoint() would round: a top of 48.5 reads row 48.
      const QColor border = image.pixelColor(static_cast<int>(box.center().x()), static_cast<int>(box.top()));
      EXPECT_NEAR(border.red(), p.color(slot::kAccent).red(), 3) << "the accent border";
    }
  }
}

}  // namespace
}  // namespace parvisel::views
