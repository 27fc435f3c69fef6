// The PIN pad: what each step says, the progress dots, the kOk key's two looks, the message line, and the
// words that its keys and the keyboard send, clicked at key centres in a real window.
#include <gtest/gtest.h>

#include "desktop/ui/text_input.hpp"
#include "desktop/views/composer.hpp"
#include "desktop/views/frame.hpp"
#include "desktop/views/pin_pad.hpp"
#include "tests/desktop/views/road_support.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


// Each test fills a PinPadModel, hands it to render_pin_pad and checks either the returned tree
// or, through a ViewHost, what a real window lays out and reports. Tree checks find parts by id or
// by child position, so they depend on the order in which the pad nests its parts. Window tests
// render from a callback that captures the model by reference: change the model, draw a frame,
// then look. Intents end up in the recorded actions' log, which take() empties. The mapping from
// keys to words is also tested alone, without a window.
ui::Element in_stage(ui::Element screen) {
  return ui::div().w(ui::percent(100)).h(ui::percent(100)).bg(ember.color(slot::kBackdrop)).child(std::move(screen));
}

// The screen's text block, under the room above it.
const ui::Element& block_of(const ui::Element& screen) { return screen.kids().back().kids().front(); }

TEST(PinPad, EachStepHasItsHeadingBodyAndOkLabel) {
  struct Case {
    PinMode mode;
    bool waiting;
    std::string heading, body, ok;
  };
  const std::vector<Case> cases = {
      {PinMode::Unlock, false, "Private agents",
       "Enter your PIN to show your private agents on this computer for half an hour.", "Unlock"},
      {PinMode::Choose, false, "Choose a PIN",
       "4 to 8 digits. It unlocks your private agents here and on agents.example.test.", "Next"},
      {PinMode::Confirm, false, "Choose a PIN", "Enter it once more.", "Set PIN"},
      {PinMode::Unlock, true, "Private agents",
       "Enter your PIN to show your private agents on this computer for half an hour.", "…"},
      {PinMode::Confirm, true, "Choose a PIN", "Enter it once more.", "…"},
  };
  auto actions = test::recorded_actions();
  for (const auto& c : cases) {
    // Four digits are entered in each case, so the mode and the waiting flag alone account for the
    // differing words. Waiting changes just the label of the OK key to "…"; the heading and body
    // stay those of the mode. The host name shows up in the Choose body.
    PinPadModel m{c.mode, 4, c.waiting, "", "agents.example.test"};
    ui::Element screen = render_pin_pad(m, ember, *actions);
    std::vector<std::string> texts = test::texts_of(block_of(screen));
    // An ASSERT, because the next lines index the first two texts and would read past the end of a
    // shorter list.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], c.heading);
    EXPECT_EQ(texts[1], c.body);
    EXPECT_EQ(test::texts_of(*ui::find(screen, "pin-ok")), std::vector<std::string>{c.ok});
  }
}

TEST(PinPad, ProgressShowsAtLeastFourDotsAndFillsOnePerDigit) {
  auto actions = test::recorded_actions();
  // 0 and 3 digits give four dots with none and three filled; 6 and 8 digits give exactly that
  // many dots, all filled.
  for (std::size_t digits : {0u, 3u, 6u, 8u}) {
    ui::Element screen = render_pin_pad({PinMode::Unlock, digits, false, "", ""}, ember, *actions);
    const ui::Element& pad = *ui::find(screen, "pin-pad");
    // The dots have no ids, so the row is reached by position: the first child of the pad's first
    // child. Wrapping the dots in another element breaks this lookup.
    const ui::Element& row = pad.kids().front().kids().front();
    ASSERT_EQ(row.kids().size(), std::max<std::size_t>(4, digits)) << digits;
    for (std::size_t i = 0; i < row.kids().size(); ++i) {
      const ui::Style& dot = row.kids()[i].style();
      EXPECT_FLOAT_EQ(dot.border_width.top, 2);
      if (i < digits) {
        EXPECT_EQ(dot.background, ember.color(slot::kAccent)) << digits << " " << i;
        EXPECT_EQ(dot.border_color.top, ember.color(slot::kAccent));
      } else {
        // An open dot has no background at all, rather than one in the backdrop's colour. Its
        // border stays 2 px wide, and just the colour changes when it fills.
        EXPECT_FALSE(dot.background.has_value()) << digits << " " << i;
        EXPECT_EQ(dot.border_color.top, ember.color(slot::kBorder));
      }
    }
  }
}

TEST(PinPad, OkLooksEnabledOnlyWhenOpenWithFourDigits) {
  struct Case {
    std::size_t digits;
    bool waiting, enabled;
  };
  auto actions = test::recorded_actions();
  // The digit counts sit on both sides of the lower limit, 3 and 4, and at the upper one, 8. The
  // last case has enough digits but is waiting, which must win over the count.
  for (const auto& c : {Case{3, false, false}, Case{4, false, true}, Case{8, false, true}, Case{6, true, false}}) {
    ui::Element screen = render_pin_pad({PinMode::Unlock, c.digits, c.waiting, "", ""}, ember, *actions);
    const ui::Style& ok = ui::find(screen, "pin-ok")->style();
    EXPECT_EQ(ok.background, ember.color(c.enabled ? slot::kAccent : slot::kPane)) << c.digits << c.waiting;
    EXPECT_EQ(ok.text.color, ember.color(c.enabled ? slot::kBackdrop : slot::kMuted));
    EXPECT_EQ(ok.cursor, c.enabled ? ui::Cursor::Pointer : ui::Cursor::Default);
  }
}

TEST(PinPad, TheMessageShowsBetweenDotsAndKeysOnlyWhenThereIsOne) {
  auto actions = test::recorded_actions();
  PinPadModel m{PinMode::Choose, 0, false, "", "x"};
  ui::Element quiet = render_pin_pad(m, ember, *actions);
  EXPECT_EQ(ui::find(quiet, "pin-pad")->kids().size(), 3u);  // dots, keys, cancel
  m.message = "Those did not match. Choose again.";
  ui::Element told = render_pin_pad(m, ember, *actions);
  const ui::Element& pad = *ui::find(told, "pin-pad");
  // The message becomes child 1 and pushes the keys and Cancel down by one, so positions found
  // without a message don't hold here.
  ASSERT_EQ(pad.kids().size(), 4u);
  EXPECT_EQ(test::texts_of(pad.kids()[1]), std::vector<std::string>{m.message});
  EXPECT_EQ(pad.kids()[1].style().text.color, ember.color(slot::kDanger));
}

TEST(PinPad, EveryKeySendsItsWordAndCancelClosesThePad) {
  auto actions = test::recorded_actions();
  PinPadModel m{PinMode::Unlock, 2, false, "", ""};
  // The callback uses m and actions by reference, so both are declared before the host and outlive
  // its window.
  test::ViewHost host([&] { return in_stage(render_pin_pad(m, ember, *actions)); }, {800, 800});
  // Rows of three keys share the 280 px pad equally.
  for (const char* id : {"pin-1", "pin-5", "pin-9", "pin-back", "pin-0", "pin-ok"}) {
    // Two gaps of 7.5 px leave 265 of the 280 px, so a key is about 88.33 px wide; the tolerance
    // absorbs rounding in the layout.
    EXPECT_NEAR(host.bounds(id).width(), (280 - 2 * 7.5) / 3, 0.01) << id;
    EXPECT_DOUBLE_EQ(host.bounds(id).height(), 56) << id;
  }
  // These four comparisons fix the reading order: 1 left of 2, the row of 3 above the row of 4,
  // and back, 0, OK from left to right.
  EXPECT_LT(host.bounds("pin-1").right(), host.bounds("pin-2").left());
  EXPECT_LT(host.bounds("pin-3").bottom(), host.bounds("pin-4").top());
  EXPECT_LT(host.bounds("pin-back").right(), host.bounds("pin-0").left());
  EXPECT_LT(host.bounds("pin-0").right(), host.bounds("pin-ok").left());

  std::vector<std::string> expected;
  // The model keeps its two digits throughout, since the pad reports keys and leaves counting to
  // whoever owns the model. That is also why OK still looks disabled when it is clicked below.
  for (char d = '0'; d <= '9'; ++d) {
    host.click(std::string("pin-") + d);
    expected.push_back(std::string("pin_key ") + d);
  }
  host.click("pin-back");
  host.click("pin-ok");  // sent while disabled too: the root view ignores an early "enter"
  host.click("pin-cancel");
  expected.insert(expected.end(), {"pin_key back", "pin_key enter", "close_pin_pad"});
  // One comparison of the whole log also catches a key that sends its word twice or out of order.
  EXPECT_EQ(actions->take(), expected);
}

TEST(PinPad, KeyboardKeysBecomeWordsAndOtherKeysAreLeftToTheWindow) {
  struct Case {
    std::string key;
    ui::Modifiers modifiers;
    std::optional<std::string> word;
  };
  const ui::Modifiers none;
  // "77" must not pass as its first character, and "Enter" shows that names match by exact case.
  // Control and alt turn even a digit into no word, while shift leaves it a digit.
  const std::vector<Case> cases = {
      {"0", none, "0"},
      {"7", none, "7"},
      {"enter", none, "enter"},
      {"delete", none, "back"},
      {"backspace", none, "back"},
      {"escape", none, "cancel"},
      {"a", none, std::nullopt},
      {"tab", none, std::nullopt},
      {"77", none, std::nullopt},
      {"", none, std::nullopt},
      {"Enter", none, std::nullopt},
      {"k", {.control = true}, std::nullopt},
      {"1", {.control = true}, std::nullopt},
      {"1", {.alt = true}, std::nullopt},
      {"1", {.shift = true}, "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(pin_key_word(c.key, c.modifiers), c.word) << c.key;
}

TEST(PinPad, TypedKeysReachTheFocusedPadAndTheRestGoOnToTheWindow) {
  auto actions = test::recorded_actions();
  // The handle needs the window, which the host creates, so it starts empty and the first frame
  // draws a pad without focus.
  std::optional<ui::FocusHandle> focus;
  std::vector<std::string> passed;  // keys that went on past the pad
  test::ViewHost host(
      [&] {
        PinPadModel m{PinMode::Unlock, 0, false, "", "", focus};
        // The handler sits on the element around the pad, so it hears just those keys that the pad
        // lets through.
        return in_stage(render_pin_pad(m, ember, *actions))
            .on_key_down([&](const ui::KeyDownEvent& key, ui::EventContext&) { passed.push_back(key.keystroke()); });
      },
      {800, 800});
  focus.emplace(host.window);
  focus->focus();
  // This frame puts the new handle into the tree; without it the keys below would meet a pad drawn
  // before the handle existed.
  host.window.frame_now();
  ASSERT_TRUE(focus->is_focused());

  // The first eight keys end as pin words, with both delete keys giving "back" and both enter keys
  // "enter". A and Tab have no word and go on to the outer handler.
  for (Qt::Key k : {Qt::Key_4, Qt::Key_0, Qt::Key_9, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Enter,
                    Qt::Key_Escape, Qt::Key_A, Qt::Key_Tab}) {
    QTest::keyClick(&host.window, k);
  }
  QTest::keyClick(&host.window, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(actions->take(),
            (std::vector<std::string>{"pin_key 4", "pin_key 0", "pin_key 9", "pin_key back", "pin_key back",
                                      "pin_key enter", "pin_key enter", "pin_key cancel"}));
  EXPECT_EQ(passed, (std::vector<std::string>{"a", "tab", "ctrl-1"}));

  // Without the focus the pad hears nothing.
  focus.reset();
  // The model loses its handle and the window forgets which one was focused; the next frame then
  // draws the pad with neither.
  host.window.focus_state().focused.reset();
  host.window.frame_now();
  QTest::keyClick(&host.window, Qt::Key_5);
  EXPECT_TRUE(actions->take().empty());
}

// The pad as the window shows it: in the stage under the title bar, above the composer. Each step, with
// or without a message, fits the stage at the window's default size: nothing to scroll, "Cancel" clear of
// the composer.
TEST(PinPad, EveryStepFitsTheStageAboveTheComposerAtTheDefaultSize) {
  auto actions = test::recorded_actions();
  PinPadModel m{PinMode::Unlock, 0, false, "", "agents.example.test"};
  // Created after the host because the input needs the window. The callback therefore checks for
  // null, as the host already draws one frame in its constructor.
  std::unique_ptr<ui::Input> composer;
  test::ViewHost host(
      [&] {
        FrameModel f;
        // Matches the window's width below; the two have to change together.
        f.viewport_width = 1040;
        f.stage_screen = render_pin_pad(m, ember, *actions);
        if (composer) f.composer = render_composer({composer.get(), "", {}, "/nonexistent", false}, ember, *actions);
        return render_frame(std::move(f), ember, *actions);
      },
      {1040, 680});
  composer = std::make_unique<ui::Input>(host.window);
  struct Case {
    PinMode mode;
    std::string message;
  };
  for (const Case& c : {Case{PinMode::Unlock, ""}, Case{PinMode::Choose, "Could not reach Yeb. Try again."},
                        Case{PinMode::Confirm, "Those did not match. Choose again."}}) {
    // The callback reads m when it runs, so the new step appears with the next frame.
    m.mode = c.mode;
    m.message = c.message;
    host.window.frame_now();
    const ui::Element* stage = ui::find(host.window.tree(), "transcript");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->laid.scroll_max, 0) << "the stage scrolls " << stage->laid.scroll_max << " px at mode "
                                         << static_cast<int>(c.mode) << " " << c.message;
    const QRectF cancel = host.bounds("pin-cancel");
    // Found by position: the last child of the first child of the frame's second child. A change
    // in how render_frame nests its parts moves this target.
    const QRectF below = host.window.tree().kids()[1].kids()[0].kids().back().laid.rect;  // the composer
    // Half a pixel of slack allows for fractional layout positions.
    EXPECT_LE(cancel.bottom(), stage->laid.rect.bottom() + 0.5) << "Cancel inside the stage";
    EXPECT_LT(cancel.bottom(), below.top()) << "Cancel clear of the composer";
  }
  // Locals are destroyed in reverse order, so without this reset the host would go first, because
  // composer is declared above it.
  composer.reset();  // its widget before the window
}

}  // namespace
}  // namespace parvisel::views
