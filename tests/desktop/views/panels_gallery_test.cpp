// The side bar and the settings panel framed as the window shows them, in every palette: kPng files under
// the build folder for people to look at, with pixel probes where a fault would show.
#include <gtest/gtest.h>

#include <QDir>

#include "desktop/views/frame.hpp"
#include "desktop/views/lending_line.hpp"
#include "desktop/views/settings_panel.hpp"
#include "desktop/views/side_bar.hpp"
#include "desktop/views/theme.hpp"
#include "tests/desktop/views/panels_support.hpp"
#include "tests/support/paths.hpp"

namespace parvisel::views {
namespace {

// The browser section is rendered first because the model carries it as a finished element, not as
// data. The other fields are chosen to fill the bar: a signed-in account, an available update and
// three folders, one with a name long enough to test how its row copes.
SideBarModel side_model(const Palette& p, Actions& actions) {
  SideBarModel m;
  LendingLineModel lending;
  lending.agent_name = "Ada Lovelace";
  lending.lending_on = true;
  lending.alive = true;
  lending.held = "yours";
  m.browser_section = render_lending_line(lending, p, actions);
  m.session = SideSession{true, "linked", true};
  m.folders = {{"docs", "ask"}, {"a folder with a very long share name indeed", "careful"}, {"code", "all"}};
  m.signed_in = true;
  m.account_email = "ada@example.test";
  m.update = {UpdateShown::Kind::Available, "27.1.0"};
  return m;
}

SettingsModel settings_model(std::size_t palette_index) {
  SettingsModel m;
  // True only for the second palette, so that pass shows the automatic tile as selected and the
  // other passes show a palette's own tile.
  m.follow_system = palette_index == 1;
  m.signed_in = true;
  m.account_email = "ada@example.test";
  m.kept_in_memory = true;
  m.folders.roots = {{"docs", "/home/ada/docs", "ask"},
                     {"code", "/home/ada/src/a/rather/deep/folder/that/goes/on/and/on/past/the/row", "careful"}};
  // A non-empty refusal gives the test its "share-refused" text, whose pixels are counted below.
  m.folders.refusal = "not shared: /home/ada/.config/parvisel holds the configuration";
  m.browser.installed = {{"Chromium", "/usr/bin/chromium"}, {"Google Chrome", "/usr/bin/google-chrome"}};
  m.browser.path = "/opt/tools/my-browser";
  m.browser.point_secs = 15;
  return m;
}

// How many pixels inside r are exactly colour c.
int pixels_of(const QImage& image, QRectF r, QColor c, qreal ratio) {
  int n = 0;
  // Scales logical coordinates to image pixels. QRect takes its second point as an included
  // corner, so the strict < in the loops leaves it out: 10 to 20 at ratio 2 scans columns 20 to
  // 39. Only exact matches count, so the blended edges of letters do not.
  const QRect px((r.topLeft() * ratio).toPoint(), (r.bottomRight() * ratio).toPoint());
  for (int y = px.top(); y < px.bottom(); ++y)
    for (int x = px.left(); x < px.right(); ++x)
      if (image.pixelColor(x, y).rgb() == c.rgb()) ++n;
  return n;
}

TEST(PanelsGallery, SideBarAndSettingsInEveryPalette) {
  const QString out = QString::fromStdString((parvisel::test::build_dir() / "desktop-panels").string());
  QDir().mkpath(out);
  auto actions = test::panel_actions();
  for (std::size_t pi = 0; pi < kPalettes.size(); ++pi) {
    const Palette& p = kPalettes[pi];
    const QString name = QString::fromUtf8(p.name.data(), p.name.size());
    for (bool settings : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (settings ? " settings" : " side"));
      // The view builds both models afresh on each frame, and the settings panel only in the
      // settings pass. That pass also gets a taller window, 1500 against 800, to give the panel's
      // rows room.
      test::ViewHost host(
          [&] {
            FrameModel m;
            m.viewport_width = 1000;
            m.ui_font = family(kFontText);
            m.session = SessionTitle{"Ada Lovelace", {"AL", std::nullopt, 0x2f80ed}, "", false, "", true};
            m.side_open = true;
            m.settings_open = settings;
            m.chat_column = ui::div().id("chat-column").flex_1().bg(p.color(slot::kBackdrop));
            if (settings) m.settings_panel = render_settings_panel(settings_model(pi), p, *actions);
            m.side_bar = render_side_bar(side_model(p, *actions), p, *actions);
            return render_frame(std::move(m), p, *actions);
          },
          {1000, settings ? 1500 : 800});
      // Drawn at twice the logical size, so every probe must scale the host's bounds by 2 before
      // reading a pixel.
      QImage image = host.window.render_image(2.0);
      ASSERT_TRUE(image.save(out + "/" + name + (settings ? "-settings.png" : "-side-bar.png")));
      auto pick = [&](QPointF at) { return image.pixelColor((at * 2).toPoint()).rgb(); };
      // The release card stands on the highlight slot inside its accent frame.
      const QRectF update = host.bounds("b-update");
      // Four logical pixels left of the button is the card's own ground. The match is exact, with
      // no tolerance, so the point must stay clear of blended edges.
      EXPECT_EQ(pick({update.left() - 4, update.center().y()}), p.color(slot::kHighlight).rgb());
      if (!settings) continue;
      // The refusal is drawn, in the danger colour.
      EXPECT_GT(pixels_of(image, host.bounds("share-refused"), p.color(slot::kDanger), 2.0), 20);
      // The selected tile, and only that one, is framed in the accent.
      for (std::string id : {"theme-auto", "theme-0", "theme-1", "theme-2"}) {
        const QRectF tile = host.bounds(id);
        // With the second palette "theme-auto" is expected and "theme-1" is not, since that model
        // follows the system. With the third, "theme-2" is.
        const bool selected = id == (pi == 1 ? std::string("theme-auto") : "theme-" + std::to_string(pi));
        // Comparing the two truth values checks both directions: the selected tile must have the
        // accent here and the others must not. For a tile starting at x = 100, 100.75 * 2 = 201.5
        // rounds to column 202, the tile's third pixel, which the frame has to cover.
        EXPECT_EQ(pick({tile.left() + 0.75, tile.top() + 29}) == p.color(slot::kAccent).rgb(), selected) << id;
      }
    }
  }
}

}  // namespace
}  // namespace parvisel::views
