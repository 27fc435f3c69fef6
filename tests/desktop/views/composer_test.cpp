// The composer through a real window with its hosted input: typing turns the send button on, Enter and
// Ctrl+Enter send and Shift+Enter does not, Stop while the agent works, attachment chips with their
// escaped names and remove buttons, pasted pictures and files handed over through the input's one paste hook, and
// the typing indicator's pulse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QTest>

#include <cmath>
#include <functional>
#include <filesystem>
#include <memory>

#include "desktop/ui/recorder.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/composer.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"
#include "tests/desktop/support/big_picture.hpp"
#include "tests/desktop/views/tree_probe.hpp"

namespace parvisel::views {
namespace {

using namespace std::chrono_literals;
using ui::percent;
using ui::px;

struct ComposerDesk : Actions {
  std::vector<std::string> log;
  ui::Window* window = nullptr;
  void redraw() override {
    if (window) window->refresh();
  }
  void send_composer() override { log.push_back("send_composer"); }
  void stop() override { log.push_back("stop"); }
  void remove_attachment(std::string path) override { log.push_back("remove_attachment " + path); }
  // Pictures are logged by extension and size in bytes; their bytes are kept for the test to read.
  void hand_pasted(std::vector<PastedPicture> pictures, std::vector<std::string> files) override {
    std::string line = "hand_pasted";
    for (auto& picture : pictures) {
      pasted_bytes.push_back(picture.bytes());
      line += " " + picture.extension;
    }
    for (const auto& f : files) line += " " + f;
    log.push_back(line);
  }
  std::vector<std::string> pasted_bytes;
};

class Composer : public ::testing::Test {
 protected:
  Composer() : window([this] { return render(); }) {
    register_fonts();
    desk->window = &window;
    input = std::make_unique<ui::Input>(window);
    window.resize(900, 300);
    window.show();
    frame();
  }
  ~Composer() override {
    desk->window = nullptr;
    input.reset();  // its widget before the window
  }

  ui::Element render() {
    ui::Element root =
        ui::div().w(percent(100)).h(percent(100)).flex_col().justify_end().font_family(family(kFontText));
    if (!input) return root;
    ComposerModel m{input.get(), input->text(), attachments, "/nonexistent", busy};
    return std::move(root).child(render_composer(m, kPalettes[1], *desk));
  }
  void frame() {
    QApplication::processEvents();
    window.frame_now();
  }
  QColor send_colour() const { return *ui::find(window.tree(), "send-btn")->style().background; }
  QLineEdit& edit() { return *input->widget(); }
  std::vector<std::string> take() { return std::exchange(desk->log, {}); }

  std::shared_ptr<ComposerDesk> desk = std::make_shared<ComposerDesk>();
  std::vector<handed::Handed> attachments;
  bool busy = false;
  std::unique_ptr<ui::Input> input;
  ui::Window window;
};

TEST_F(Composer, TypingTurnsTheSendButtonOnAndEnterSendsUnlessShiftIsHeld) {
  const Palette& p = kPalettes[1];
  EXPECT_EQ(send_colour(), p.color(slot::kBorder));
  EXPECT_EQ(edit().placeholderText(), "Write a message…");
  EXPECT_FALSE(edit().hasFrame()) << "its box is its frame";
  EXPECT_TRUE(edit().isVisible());
  EXPECT_TRUE(window.bounds("input-box")->contains(QRectF(edit().geometry()).center()));
  QTest::keyClicks(&edit(), "   ");
  frame();
  EXPECT_EQ(send_colour(), p.color(slot::kBorder)) << "white space is nothing to send";
  QTest::keyClicks(&edit(), "hi");
  frame();
  EXPECT_EQ(send_colour(), p.color(slot::kAccent));

  struct Case {
    Qt::KeyboardModifiers modifiers;
    Qt::Key key;
    bool sends;
  };
  for (const Case& c : {Case{Qt::NoModifier, Qt::Key_Return, true}, Case{Qt::ControlModifier, Qt::Key_Return, true},
                        Case{Qt::NoModifier, Qt::Key_Enter, true}, Case{Qt::ShiftModifier, Qt::Key_Return, false},
                        Case{Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_Return, false}}) {
    SCOPED_TRACE(static_cast<int>(c.modifiers));
    QTest::keyClick(&edit(), c.key, c.modifiers);
    EXPECT_EQ(take(), c.sends ? std::vector<std::string>{"send_composer"} : std::vector<std::string>{});
  }
  EXPECT_EQ(input->text(), "   hi") << "the root view clears the text after an accepted send";
  // The send button is always there and always takes the click, even with nothing to send.
  set_input_text(*input, "");
  frame();
  QTest::mouseClick(&window, Qt::LeftButton, {}, window.bounds("send-btn")->center().toPoint());
  EXPECT_EQ(take(), std::vector<std::string>{"send_composer"});
}

TEST_F(Composer, StopShowsWhileTheAgentWorks) {
  EXPECT_FALSE(window.bounds("stop").has_value());
  busy = true;
  frame();
  ASSERT_TRUE(window.bounds("stop").has_value());
  EXPECT_LT(window.bounds("stop")->right(), window.bounds("send-btn")->left()) << "Stop stands before the send button";
  EXPECT_EQ(test::texts(*ui::find(window.tree(), "stop")), "Stop");
  QTest::mouseClick(&window, Qt::LeftButton, {}, window.bounds("stop")->center().toPoint());
  QTest::mouseClick(&window, Qt::RightButton, {}, window.bounds("stop")->center().toPoint());
  EXPECT_EQ(take(), std::vector<std::string>{"stop"}) << "a right click stops nothing";
}

TEST_F(Composer, AttachmentsShowAsChipsThatRemoveTheirOwnFile) {
  auto chips_padding = [&] {
    // The chips row is the composer box's first child.
    const ui::Element& root = window.tree();
    const ui::Element& box = root.kids().at(0).kids().at(0);
    return *box.kids().at(0).style().padding.top.resolve(0);
  };
  EXPECT_FLOAT_EQ(chips_padding(), 0.0f);
  EXPECT_EQ(send_colour(), kPalettes[1].color(slot::kBorder));
  attachments = {
      {"holiday.png", "2026-12-16/holiday.png", "picture", 10},
      {std::string("a-very-long-report-name-that-goes-on-and-on-and-on-for-ever-and-ever.pdf"), "2026-12-16/report.pdf",
       "document", 20},
      {"invoice\u202Efdp.exe", "2026-12-16/invoice.exe", "file", 30},
  };
  frame();
  EXPECT_GT(chips_padding(), 0.0f);
  EXPECT_EQ(send_colour(), kPalettes[1].color(slot::kAccent)) << "an attachment alone can be sent";
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    ASSERT_TRUE(window.bounds("chip-" + std::to_string(i)).has_value());
    ASSERT_TRUE(window.bounds("unchip-" + std::to_string(i)).has_value());
  }
  // The picture shows itself; the others a paperclip.
  const std::size_t first = ui::recording_bounds() ? 1 : 0;  // after the robot map's recorder
  const ui::Element* picture = ui::find(window.tree(), "chip-0");
  ASSERT_EQ(picture->kids()[first].kind(), ui::Element::Kind::Image);
  EXPECT_EQ(picture->kids()[first].image()->path, std::filesystem::path("/nonexistent/2026-12-16/holiday.png"));
  EXPECT_EQ(ui::find(window.tree(), "chip-1")->kids()[first].kind(), ui::Element::Kind::Box);
  // A long name is cut within its column; the kind stays under it.
  const std::string chip1 = test::texts(*ui::find(window.tree(), "chip-1"));
  EXPECT_NE(chip1.find("|document"), std::string::npos);
  const ui::Element& words = ui::find(window.tree(), "chip-1")->kids()[first + 1];
  EXPECT_LE(words.laid.rect.width(), 220.5);
  // A name's direction override is shown, not obeyed.
  const std::string chip2 = test::texts(*ui::find(window.tree(), "chip-2"));
  EXPECT_EQ(chip2.find("\u202E"), std::string::npos);
  EXPECT_NE(chip2.find("\\u{202e}"), std::string::npos) << chip2;

  QTest::mouseClick(&window, Qt::LeftButton, {}, window.bounds("unchip-1")->center().toPoint());
  EXPECT_EQ(take(), std::vector<std::string>{"remove_attachment 2026-12-16/report.pdf"});
}

// Hundreds of files handed at once: a bounded number of chips is laid out, in a box that scrolls, and the
// rest are counted; the field stays in the window.
TEST_F(Composer, HundredsOfAttachmentsKeepTheFieldInTheWindow) {
  for (int i = 0; i < 300; ++i) {
    attachments.push_back({"f" + std::to_string(i) + ".txt", "2026-12-16/f" + std::to_string(i) + ".txt", "text", 1});
  }
  frame();
  EXPECT_TRUE(window.bounds("chip-39").has_value());
  EXPECT_FALSE(window.bounds("chip-40").has_value());
  EXPECT_EQ(test::texts(*ui::find(window.tree(), "chips-more")), "and 260 more files");
  EXPECT_LE(window.bounds("chips")->height(), 160.5);
  EXPECT_TRUE(QRectF(0, 0, window.width(), window.height()).contains(*window.bounds("input-box")));
}

TEST_F(Composer, APastedPictureIsHandedOverAndTextPastesAsText) {
  edit().setFocus();
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::green);
  QGuiApplication::clipboard()->setImage(picture);
  QTest::keyClick(&edit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(take(), std::vector<std::string>{"hand_pasted png"});
  ASSERT_EQ(desk->pasted_bytes.size(), 1u);
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(desk->pasted_bytes[0]), "PNG").width(), 4);
  EXPECT_EQ(input->text(), "");

  QGuiApplication::clipboard()->setText("plain words");
  QTest::keyClick(&edit(), Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(take(), std::vector<std::string>{});
  EXPECT_EQ(input->text(), "plain words");
}

// What a paste hands over: a file copied in another program as itself (no picture of it), a clipboard
// picture byte for byte in its own format (a 50-megapixel one is neither decoded nor encoded on the
// window's thread), and text that only looks like a path stays text.
TEST_F(Composer, APasteHandsFilesAndPicturesAsTheyAreAndPathLikeTextStaysText) {
  struct Case {
    std::string name;
    std::function<void(QMimeData&)> fill;
    std::string logged;  // empty: the paste goes in as text
  };
  const std::string& big = test::big_png();
  const std::vector<Case> cases = {
      {"file copied in a file manager",
       [](QMimeData& m) {
         m.setUrls({QUrl::fromLocalFile("/home/kim/report one.pdf"), QUrl("https://example.test/page")});
         m.setImageData(QImage(4, 4, QImage::Format_RGB32));
       },
       "hand_pasted /home/kim/report one.pdf"},
      {"jpeg bytes before a png of the same picture",
       [](QMimeData& m) {
         m.setData("image/jpeg", "jpeg bytes");
         m.setData("image/png", "png bytes");
       },
       "hand_pasted png"},
      {"50 megapixels", [&](QMimeData& m) { m.setData("image/png", QByteArray::fromStdString(big)); },
       "hand_pasted png"},
      {"a path typed as text", [](QMimeData& m) { m.setText("/home/kim/secret.png"); }, ""},
      {"a file address as text", [](QMimeData& m) { m.setText("file:///etc/passwd"); }, ""},
      {"only a web address", [](QMimeData& m) { m.setUrls({QUrl("https://example.test/cat.png")}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMimeData mime;
    c.fill(mime);
    desk->pasted_bytes.clear();
    const bool taken = paste_pictures(mime, *desk);
    if (c.logged.empty()) {
      EXPECT_FALSE(taken);
      EXPECT_EQ(take(), std::vector<std::string>{});
      continue;
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(take(), std::vector<std::string>{c.logged});
  }
  // The preferred format wins, and the big picture went through untouched.
  QMimeData both;
  both.setData("image/jpeg", "jpeg bytes");
  both.setData("image/png", "png bytes");
  desk->pasted_bytes.clear();
  ASSERT_TRUE(paste_pictures(both, *desk));
  EXPECT_EQ(desk->pasted_bytes, std::vector<std::string>{"png bytes"});
  QMimeData large;
  large.setData("image/png", QByteArray::fromStdString(big));
  desk->pasted_bytes.clear();
  ASSERT_TRUE(paste_pictures(large, *desk));
  ASSERT_EQ(desk->pasted_bytes.size(), 1u);
  EXPECT_TRUE(desk->pasted_bytes[0] == big);
}

TEST(TypingIndicator, ShowsOnlyWhileTheAgentWorksAndNothingWaitsForTheOwner) {
  EXPECT_TRUE(shows_typing(true, false, false));
  EXPECT_FALSE(shows_typing(false, false, false));
  EXPECT_FALSE(shows_typing(true, true, false));
  EXPECT_FALSE(shows_typing(true, false, true));
}

TEST(TypingIndicator, EachDotPulsesInTheFirstFortyPercentOfItsLaggedCycle) {
  auto lift = [](float p, std::size_t i) {
    return *typing_dot_pulse(p, i, ui::div()).style().margin.bottom.resolve(0);
  };
  auto opacity = [](float p, std::size_t i) { return typing_dot_pulse(p, i, ui::div()).style().opacity; };
  // Dot i peaks at p = 0.2 + 0.18 i: 0.198 s apart in a 1.1 s cycle.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const float peak = 0.2f + kTypingLag * static_cast<float>(i);
    EXPECT_NEAR(lift(peak, i), 4.0f, 1e-3);
    EXPECT_NEAR(opacity(peak, i), 1.0f, 1e-3);
    EXPECT_LT(lift(peak - 0.05f, i), 4.0f);
    EXPECT_LT(lift(peak + 0.05f, i), 4.0f);
    // At rest for the remaining 60 %.
    for (float rest = 0.41f; rest < 0.99f; rest += 0.1f) {
      const float p = std::fmod(peak - 0.2f + rest, 1.0f);
      EXPECT_FLOAT_EQ(lift(p, i), 0.0f) << p;
      EXPECT_FLOAT_EQ(opacity(p, i), 0.35f) << p;
    }
  }
  EXPECT_NEAR(kTypingLag * kTypingCycleS, 0.198f, 1e-6);
}

TEST(TypingIndicator, DotsAnimateUnderTheirIdsWithTheAgentsAvatar) {
  register_fonts();
  ui::Instant now = ui::Instant{} + 1h;
  const look::Look agent{"Helper Bot", std::nullopt, std::nullopt, 1};
  ui::Window window([&] { return ui::div().w(px(400)).h(px(80)).child(render_typing_indicator(agent, kPalettes[0])); });
  window.animator().set_clock([&] { return now; });
  window.resize(400, 80);
  window.show();
  window.frame_now();
  auto opacity = [&](int i) { return ui::find(window.tree(), "typing-" + std::to_string(i))->style().opacity; };
  EXPECT_FLOAT_EQ(opacity(0), 0.35f);  // progress 0: dot 0 starts its pulse
  now += 220ms;                        // p = 0.2: dot 0 at its peak
  window.frame_now();
  EXPECT_NEAR(opacity(0), 1.0f, 0.01);
  EXPECT_LT(opacity(1), 1.0f);
  now += 198ms;
  window.frame_now();
  EXPECT_NEAR(opacity(1), 1.0f, 0.01);
  EXPECT_TRUE(window.animator().running()) << "the pulse keeps frames coming";
}

}  // namespace
}  // namespace parvisel::views
