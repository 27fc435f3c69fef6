// The screens before the chat, framed as the window shows them, in every palette: kPng files under the build
// folder for people to look at, with pixel probes where a fault would show.
#include <gtest/gtest.h>

#include <QDir>

#include "desktop/views/agent_picker.hpp"
#include "desktop/views/frame.hpp"
#include "desktop/views/pin_pad.hpp"
#include "desktop/views/signin_screens.hpp"
#include "desktop/views/theme.hpp"
#include "tests/desktop/views/road_support.hpp"
#include "tests/support/paths.hpp"

namespace parvisel::views {
namespace {

// A table of named screens is drawn in each palette of kPalettes, framed by render_frame, saved as
// a PNG at double scale and probed at a few points. An entry holds a builder instead of a finished
// element, because the palette is known only inside the loop and the window may ask for the tree
// again with each frame. An entry with a session title fills the chat column beside a docked side
// bar; one without fills the stage.
struct Screen {
  std::string name;
  std::function<ui::Element(const Palette&, Actions&)> build;
  std::optional<std::string> notice;
  std::optional<SessionTitle> session;
};

// The rows differ on purpose: one has a colour, one an empty status, and one a name too long for
// its row.
AgentPickerModel picker() {
  return {{{"Ada Lovelace", {"AL", std::nullopt, 0x2f80ed}, 1, "online"},
           {"Bob", {"B", std::nullopt, std::nullopt}, 2, ""},
           {"A very long agent name that goes on and on past the end of its row",
            {"AV", std::nullopt, std::nullopt},
            3,
            "asleep"}},
          true,
          false};
}

std::vector<Screen> screens() {
  return {
      {"connecting", [](const Palette& p, Actions&) { return render_connecting(p); }, std::nullopt},
      {"sign-in", [](const Palette& p, Actions& a) { return render_sign_in({"id.example.test"}, p, a); },
       "Your sign-in on this computer has ended. Sign in again."},
      {"signing-in",
       [](const Palette& p, Actions& a) {
         // Eighty characters of state make the address long, so the picture shows how the screen
         // copes with one.
         return render_signing_in(
             {"http://127.0.0.1:41234/authorize?client=parvisel&state=" + std::string(80, 'x'), true}, p, a);
       },
       std::nullopt},
      {"picker", [](const Palette& p, Actions& a) { return render_agent_picker(picker(), p, a); }, std::nullopt},
      {"pin-unlock",
       [](const Palette& p, Actions& a) { return render_pin_pad({PinMode::Unlock, 5, false, "", ""}, p, a); },
       std::nullopt},
      {"pin-choose",
       [](const Palette& p, Actions& a) {
         return render_pin_pad({PinMode::Choose, 0, false, "Those did not match. Choose again.", "agents.example.test"},
                               p, a);
       },
       std::nullopt},
      // The title bar of an open session over an empty chat, the side bar docked.
      {"session",
       [](const Palette& p, Actions&) { return ui::div().id("chat-column").flex_1().bg(p.color(slot::kBackdrop)); },
       std::nullopt,
       SessionTitle{"Ada Lovelace", {"AL", std::nullopt, 0x2f80ed}, "", false, "git status --short", false}},
  };
}

TEST(RoadGallery, EveryScreenInEveryPalette) {
  const QString out = QString::fromStdString((parvisel::test::build_dir() / "desktop-road").string());
  // Creates missing parent folders too, and succeeds when the folder is already there; without it
  // the first save would fail.
  QDir().mkpath(out);
  auto actions = test::recorded_actions();
  for (const auto& p : kPalettes) {
    for (const auto& s : screens()) {
      SCOPED_TRACE(std::string(p.name) + " " + s.name);
      test::ViewHost host(
          [&] {
            // Built anew for each frame, because render_frame takes the model by move.
            FrameModel m;
            // Has to equal the window's width below.
            m.viewport_width = 900;
            m.ui_font = family(kFontText);
            m.notice = s.notice;
            if (s.session) {
              m.session = s.session;
              m.side_open = true;
              m.chat_column = s.build(p, *actions);
              m.side_bar = ui::div().id("side-bar").w(ui::px(260)).bg(p.color(slot::kPane));
            } else {
              m.stage_screen = s.build(p, *actions);
            }
            return render_frame(std::move(m), p, *actions);
          },
          {900, 760});
      QImage image = host.window.render_image(2.0);
      // A failed save ends the whole test, not just this screen. The palette's name is passed with
      // its length, so it need not end in a null character.
      ASSERT_TRUE(image.save(out + "/" + QString::fromUtf8(p.name.data(), p.name.size()) + "-" +
                             QString::fromStdString(s.name) + ".png"));
      // Takes a point in layout units and doubles it, matching the scale of 2.0 above: {450, 55.5}
      // reads pixel (900, 111). Changing one scale without the other makes the probes miss.
      auto pick = [&](QPointF at) { return image.pixelColor((at * 2).toPoint()); };
      // The title bar's separator runs under the whole bar.
      EXPECT_EQ(pick({450, 55.5}).rgb(), p.color(slot::kBorder).rgb());
      if (s.name == "pin-unlock") {
        QRectF ok = host.bounds("pin-ok");
        // Six pixels in from the left edge, away from the centred label. Five digits and no
        // waiting make the key look enabled, hence the accent.
        EXPECT_EQ(pick({ok.left() + 6, ok.center().y()}).rgb(), p.color(slot::kAccent).rgb());
      }
      if (s.name == "picker") {
        // The long name stays inside its row.
        QRectF row = host.bounds("agent-2");
        // Rows are numbered by position from 0, so agent-2 is the third entry, whose own id is 3.
        // 900 is the window's width.
        EXPECT_LE(row.right(), 900);
      }
    }
  }
}

}  // namespace
}  // namespace parvisel::views
