// Hosted text inputs, focus, key bindings and actions, driven with real Qt key and mouse events.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "desktop/ui/appearance.hpp"
#include "desktop/ui/context_menu.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/ui/widget_style.hpp"
#include "tests/desktop/ui/ui_host.hpp"

namespace parvisel::ui {
namespace {

using testing::Host;

// A window with one input in a padded row, plus whatever a test adds over it.
struct InputFixture {
  // The host is built before the input, which needs its window, so a render during that time finds
  // input_ptr null and leaves the field out. Once both exist, the pointer is set and a further
  // frame places the input.
  InputFixture() : host([this] { return render(); }), input(host.window) {
    input_ptr = &input;
    host.window.frame_now();
  }
  // Builds the tree anew from the fixture's flags, so a test changes a flag and then calls
  // frame_now() to see the effect.
  Element render() {
    Element field = div().id("row").flex_col().padding(px(10));
    if (show_input && input_ptr) {
      field.add_child(text_input(*input_ptr, {.placeholder = "Message",
                                              .on_change = [this](const std::string& t) { changes.push_back(t); },
                                              .on_enter = [this](const EnterEvent& e) { enters.push_back(e); },
                                              .on_paste =
                                                  [this](const QMimeData& m) {
                                                    // Records what was pasted and consumes only images:
                                                    // returning true keeps the paste from the input, and
                                                    // false lets its normal text paste go ahead.
                                                    pastes.push_back(m.hasImage() ? "image" : m.text().toStdString());
                                                    return m.hasImage();
                                                  },
                                              .frameless = frameless})
                          .id("field")
                          .h(px(30)));
    }
    Element root = div().id("root").w(px(300)).h(px(200)).relative().on_action("escape", [this] { ++escapes; });
    root.add_child(std::move(field));
    // Added after the field, so it is drawn over it. It covers the window's top left 60 x 60
    // pixels, which include the start of the input.
    if (overlay) root.add_child(div().id("overlay").absolute().left(px(0)).top(px(0)).w(px(60)).h(px(60)).bg(Qt::red));
    for (const auto& [name, action] : handled) {
      // The action name is copied into the handler, because handled may grow and move its strings
      // while the handler is still in the tree.
      root = std::move(root).on_action(action, [this, action = action] { actions.push_back(action); });
    }
    // Changes the text in the middle of a build, then resets itself so that later frames do not
    // apply it again.
    if (during_render) {
      set_input_text(*input_ptr, *during_render);
      during_render.reset();
    }
    return root;
  }
  QLineEdit& edit() { return *input.widget(); }
  // Binds a keystroke with no key context. With handle set to false, the binding exists but no
  // element handles its action. The frame at the end is needed because handlers are attached only
  // while rendering.
  void bind(const std::string& keystroke, const std::string& action, bool handle = true) {
    host.window.focus_state().bindings.push_back({keystroke, action, ""});
    if (handle) handled.emplace_back(keystroke, action);
    host.window.frame_now();
  }

  bool show_input = true;
  bool frameless = false;
  bool overlay = false;
  std::optional<std::string> during_render;
  std::vector<std::pair<std::string, std::string>> handled;
  std::vector<std::string> changes, pastes, actions;
  std::vector<EnterEvent> enters;
  int escapes = 0;
  // Null until the input is built; render() checks it before use.
  Input* input_ptr = nullptr;
  // Declared after everything its render callback records into and before the input. Members are
  // destroyed in reverse, so the input goes before its window, and the window before the vectors
  // its callbacks write to.
  Host host;
  Input input;
};

TEST(TextInput, SitsAtItsElementWithPlaceholderAndReportsTypingAndEnterFlags) {
  InputFixture f;
  ASSERT_TRUE(f.edit().isVisible());
  EXPECT_EQ(QRectF(f.edit().geometry()), f.host.rect("field"));
  EXPECT_EQ(f.edit().placeholderText(), "Message");
  EXPECT_TRUE(f.edit().hasFrame());
  EXPECT_FALSE(f.edit().acceptDrops());  // dropped files fall through to the window's drop handlers

  QTest::keyClicks(&f.edit(), "hi");
  // The change handler gets the whole text after each key, not the character typed.
  EXPECT_EQ(f.changes, (std::vector<std::string>{"h", "hi"}));
  EXPECT_EQ(f.input.text(), "hi");

  QTest::keyClick(&f.edit(), Qt::Key_Return);
  QTest::keyClick(&f.edit(), Qt::Key_Return, Qt::ControlModifier);
  // Key_Enter is the keypad's key, which must be reported just like Return.
  QTest::keyClick(&f.edit(), Qt::Key_Enter, Qt::ShiftModifier);
  ASSERT_EQ(f.enters.size(), 3u);
  EXPECT_FALSE(f.enters[0].control || f.enters[0].shift);
  EXPECT_TRUE(f.enters[1].control && !f.enters[1].shift);
  EXPECT_TRUE(!f.enters[2].control && f.enters[2].shift);
  EXPECT_EQ(f.input.text(), "hi");  // Enter never edits

  QTest::keyClick(&f.edit(), Qt::Key_Escape);
  EXPECT_EQ(f.escapes, 1);
}

TEST(TextInput, DrawsTheWidgetsFrameInTheBorderColourUnlessItsBoxDrawsOne) {
  auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
  // Widget colours belong to the whole application, so they are saved here and put back at the end
  // for the tests that follow. The checks between are EXPECTs, which do not leave the function, so
  // the last line is reached even when one fails.
  const WidgetColors before = widget_colors();
  WidgetColors colors = before;
  colors.border = QColor(0x12, 0xab, 0x34);
  apply_widget_colors(app, colors);
  InputFixture f;
  // Takes the focus away so that the sampled edge is that of an input without focus.
  f.edit().clearFocus();
  // Reads the pixel at the input's left edge, halfway down, from a picture of the window, so it
  // tests what is painted and not just a property.
  auto left_edge = [&f] {
    const QRect r = f.edit().geometry();
    return f.host.window.grab().toImage().pixelColor(r.left(), r.center().y()).rgb();
  };
  EXPECT_EQ(left_edge(), colors.border.rgb());
  f.frameless = true;
  f.host.window.frame_now();
  EXPECT_FALSE(f.edit().hasFrame());
  EXPECT_NE(left_edge(), colors.border.rgb());
  apply_widget_colors(app, before);
}

// The text stands clear of the widget's own frame from the first frame on, and touches nothing of its
// box's when the box draws the frame.
TEST(TextInput, TheTextKeepsClearOfTheWidgetsOwnFrame) {
  InputFixture f;
  EXPECT_GE(f.edit().textMargins().left(), 4);
  EXPECT_GE(f.edit().textMargins().right(), 4);
  f.frameless = true;
  f.host.window.frame_now();
  // A default QMargins is zero on all four sides.
  EXPECT_EQ(f.edit().textMargins(), QMargins());
  // Switching back must restore the margins, since the same widget is used in both states.
  f.frameless = false;
  f.host.window.frame_now();
  EXPECT_GE(f.edit().textMargins().left(), 4);
}

TEST(TextInput, TextIsReplacedOnlyOutsideTheFrameAndWithoutAChangeEvent) {
  InputFixture f;
  set_input_text(f.input, "draft");
  EXPECT_EQ(f.input.text(), "draft");
  // This time set_input_text is called from inside render().
  f.during_render = "later";
  f.host.window.frame_now();
  EXPECT_EQ(f.input.text(), "later");  // applied after the frame's layout, not while building
  clear_input(f.input);
  EXPECT_EQ(f.input.text(), "");
  // Three texts were set from code, and none may reach on_change, which is for the user's own
  // edits.
  EXPECT_TRUE(f.changes.empty());
}

TEST(TextInput, HiddenWhenOutOfTheFrameAndMaskedUnderWhatIsDrawnOverIt) {
  InputFixture f;
  ASSERT_TRUE(f.edit().isVisible());
  // In Qt an empty mask means that the widget is not clipped at all.
  EXPECT_TRUE(f.edit().mask().isEmpty());
  f.overlay = true;
  f.host.window.frame_now();
  // Both points are in window coordinates and are moved into the input's own, as its mask expects.
  // (30, 30) lies under the 60 x 60 overlay and (200, 30) beside it.
  const QPoint under = QPoint(30, 30) - f.edit().geometry().topLeft();
  const QPoint clear = QPoint(200, 30) - f.edit().geometry().topLeft();
  EXPECT_FALSE(f.edit().mask().contains(under));
  EXPECT_TRUE(f.edit().mask().contains(clear));
  f.show_input = false;
  f.host.window.frame_now();
  EXPECT_FALSE(f.edit().isVisible());
  f.show_input = true;
  f.overlay = false;
  f.host.window.frame_now();
  EXPECT_TRUE(f.edit().isVisible());
}

TEST(TextInput, ClippedByTheScrollerItSitsIn) {
  // The input needs the host's window, so it is made after the host, and the first renders must do
  // without it.
  Input* input = nullptr;
  Host host([&] {
    Element list = div().id("list").overflow_y_scroll().h(px(100)).w(px(300));
    list.add_child(div().h(px(80)));
    if (input) list.add_child(text_input(*input, {}).id("field").h(px(40)));
    list.add_child(div().h(px(200)));
    return div().w(px(300)).h(px(200)).child(std::move(list));
  });
  Input owned(host.window);
  input = &owned;
  host.window.frame_now();
  QLineEdit& edit = *owned.widget();
  ASSERT_TRUE(edit.isVisible());
  // Rows 80..120 of the input, of which the list shows up to 100.
  EXPECT_TRUE(edit.mask().contains(QPoint(5, 10)));
  // Row 30 of the input is row 110 of the list, below its visible 100, while row 10 is at 90 and
  // still shows.
  EXPECT_FALSE(edit.mask().contains(QPoint(5, 30)));
  // Scrolled by 200, the input sits at rows -120 to -80, fully above the list's visible part, so
  // it is hidden and not merely masked.
  host.window.scroll_offsets()["list"] = 200;
  host.window.frame_now();
  EXPECT_FALSE(edit.isVisible());
}

struct PasteCase {
  const char* name;
  bool image;
};

// Runs the two keyboard shortcuts and the menu entry, each with an image and with text, on a fresh
// fixture so that nothing recorded carries over.
TEST(TextInput, EveryPastePathGoesThroughTheHookWhichMayConsumeIt) {
  for (const char* path : {"ctrl-v", "shift-insert", "menu"}) {
    for (bool image : {true, false}) {
      SCOPED_TRACE(std::string(path) + (image ? " image" : " text"));
      InputFixture f;
      f.edit().setFocus();
      // Not deleted here, because the clipboard takes ownership in setMimeData.
      auto* mime = new QMimeData;
      if (image) {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::green);
        mime->setImageData(picture);
      } else {
        mime->setText("pasted");
      }
      QGuiApplication::clipboard()->setMimeData(mime);
      if (std::string(path) == "ctrl-v") {
        QTest::keyClick(&f.edit(), Qt::Key_V, Qt::ControlModifier);
      } else if (std::string(path) == "shift-insert") {
        QTest::keyClick(&f.edit(), Qt::Key_Insert, Qt::ShiftModifier);
      } else {
        // The event carries the position twice, in the input's coordinates and on the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), f.edit().mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&f.edit(), &event);
        QMenu* menu = f.edit().findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());  // popped up, and the event returned: no nested loop
        QAction* paste = paste_action(*menu);
        ASSERT_NE(paste, nullptr);
        EXPECT_TRUE(paste->isEnabled());
        // Triggers the action directly, so the test does not depend on where the menu drew it.
        paste->trigger();
        menu->close();
      }
      // Exactly one entry: the hook must run once for each paste, whatever path it took.
      EXPECT_EQ(f.pastes, std::vector<std::string>{image ? "image" : "pasted"});
      // An image is consumed by the hook, so the text stays empty and nothing changes. Text is let
      // through and arrives as one change, not one for each character.
      EXPECT_EQ(f.input.text(), image ? "" : "pasted");
      EXPECT_EQ(f.changes, image ? std::vector<std::string>{} : std::vector<std::string>{"pasted"});
    }
  }
}

TEST(TextInput, TheApplicationsShortcutsWinOverTheInputsOwnKeys) {
  InputFixture f;
  for (const auto& [keys, action] : std::vector<std::pair<std::string, std::string>>{
           {"ctrl-f", "find"}, {"ctrl-=", "bigger"}, {"ctrl--", "smaller"}, {"ctrl-0", "reset_size"}}) {
    f.bind(keys, action);
  }
  // Shortcuts the shell keeps as QActions (a menu's): their keystrokes are bound without a handler on the
  // path, and the input's own meaning of them (Ctrl+K deletes to the end of the line under X11's key
  // scheme, Ctrl+Z undoes under every scheme) must not run.
  int switched = 0, undone = 0;
  QAction switcher(&f.host.window), undo(&f.host.window);
  for (auto [action, keys, counter] :
       {std::tuple{&switcher, Qt::Key_K, &switched}, std::tuple{&undo, Qt::Key_Z, &undone}}) {
    // "shell_menu" has no handler in the tree, so the keystroke must be left for the QAction to
    // pick up.
    f.bind(keys == Qt::Key_K ? "ctrl-k" : "ctrl-z", "shell_menu", false);
    action->setShortcut(QKeySequence(Qt::CTRL | keys));
    action->setShortcutContext(Qt::WindowShortcut);
    // Copies the pointer to the counter, since the loop variable is gone by the time the action
    // fires.
    QObject::connect(action, &QAction::triggered, [counter = counter] { ++*counter; });
    f.host.window.addAction(action);
  }
  f.host.window.activateWindow();
  // Qt runs a WindowShortcut only while its window is active, so the keys must wait for that.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.host.window));

  set_input_text(f.input, "hello");
  f.input.focus();
  // With the cursor at the start, a Ctrl+K that reached the input would delete all of "hello" and
  // could not go unnoticed.
  f.edit().setCursorPosition(0);
  QTest::keyClick(&f.edit(), Qt::Key_K, Qt::ControlModifier);  // the input's own: delete to the end
  QTest::keyClick(&f.edit(), Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(&f.edit(), Qt::Key_Minus, Qt::ControlModifier);
  QTest::keyClick(&f.edit(), Qt::Key_0, Qt::ControlModifier);
  QTest::keyClick(&f.edit(), Qt::Key_F, Qt::ControlModifier);
  // Typed just before Ctrl+Z so that there is an edit to undo: if the input handled the key, the
  // "x" would be gone.
  QTest::keyClicks(&f.edit(), "x");
  QTest::keyClick(&f.edit(), Qt::Key_Z, Qt::ControlModifier);
  // The order is that of the key presses, and each action ran once.
  EXPECT_EQ(f.actions, (std::vector<std::string>{"bigger", "smaller", "reset_size", "find"}));
  EXPECT_EQ(switched, 1);
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(f.input.text(), "xhello");  // typing still reaches the input; nothing deleted or undone
}

TEST(Focus, KeysAndActionsFollowTheFocusPathAndItsKeyContexts) {
  std::vector<std::string> seen;
  // Optional because a focus handle needs the host's window, which does not exist while the host
  // is being built. Until they are filled, render returns the bare root.
  std::optional<FocusHandle> list_focus, other_focus;
  Input* input = nullptr;
  Host host([&] {
    Element root = div().id("root").w(px(300)).h(px(200)).flex_col().on_action("up",
                                                                               [&] { seen.push_back("root up"); });
    if (!list_focus) return root;
    root.add_child(div()
                       .id("list")
                       .h(px(50))
                       .key_context("List")
                       .track_focus(*list_focus)
                       .on_action("up", [&] { seen.push_back("list up"); })
                       .on_key_down([&](const KeyDownEvent& k, EventContext& cx) {
                         // Records keys that reach the list as plain key events and stops them
                         // there.
                         seen.push_back("key " + k.keystroke());
                         cx.stop_propagation();
                       }));
    root.add_child(div().id("other").h(px(50)).track_focus(*other_focus));
    if (input) root.add_child(text_input(*input, {}).id("field").h(px(30)));
    return root;
  });
  list_focus.emplace(host.window);
  other_focus.emplace(host.window);
  Input owned(host.window);
  input = &owned;
  // Holds only while an element with the "List" key context is on the focus path.
  host.window.focus_state().bindings.push_back({"up", "up", "List"});
  host.window.frame_now();

  list_focus->focus();
  EXPECT_TRUE(list_focus->is_focused());
  QTest::keyClick(&host.window, Qt::Key_Up);
  QTest::keyClick(&host.window, Qt::Key_A, Qt::ShiftModifier);
  // Up ran the list's action and went no further: neither the root's handler nor the list's key
  // handler saw it. Shift+A has no binding, so it came through as a plain key.
  EXPECT_EQ(seen, (std::vector<std::string>{"list up", "key shift-a"}));
  seen.clear();

  other_focus->focus();  // the List context is no longer on the path: the binding sleeps
  QTest::keyClick(&host.window, Qt::Key_Up);
  EXPECT_TRUE(seen.empty());
  // Dispatching by name skips the bindings, so the context does not matter, and the search climbs
  // from the focused element to the root.
  EXPECT_TRUE(host.window.dispatch_action("up"));  // an action still bubbles to the root
  EXPECT_EQ(seen, std::vector<std::string>{"root up"});

  owned.focus();  // a hosted input joins the same focus path
  EXPECT_FALSE(other_focus->is_focused());
  EXPECT_TRUE(owned.focus_handle().is_focused());
  other_focus->focus();  // and gives Qt's focus back to the canvas
  EXPECT_FALSE(owned.widget()->hasFocus());
}

TEST(ContextMenu, PopsUpWithoutANestedLoopAndRunsTheChosenItem) {
  Host host([] { return div().w(px(300)).h(px(200)); });
  std::vector<std::string> ran;
  // An item without a label becomes a separator, and the false in the last one disables it.
  QMenu* menu = popup_menu(
      &host.window, host.window.mapToGlobal(QPoint(20, 20)),
      {{"Copy", [&] { ran.push_back("copy"); }}, {"", {}}, {"Quote", [&] { ran.push_back("quote"); }, false}});
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  const auto actions = menu->actions();
  // Ends the test here if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_FALSE(actions[2]->isEnabled());
  actions[0]->trigger();
  EXPECT_EQ(ran, std::vector<std::string>{"copy"});
}

TEST(Window, FrameStartRunsBeforeEachBuildAndObserversReport) {
  std::vector<std::string> order;
  std::optional<QRect> bounds;  // before the host: its window reports until it is gone
  std::optional<bool> active;
  Host host([&] {
    order.push_back("render");
    return div().w(px(300)).h(px(200));
  });
  host.window.set_frame_start([&] { order.push_back("start"); });
  // Drops the renders recorded while the host was being set up, so that only the next frame
  // counts.
  order.clear();
  host.window.frame_now();
  EXPECT_EQ(order, (std::vector<std::string>{"start", "render"}));

  host.window.observers().on_bounds = [&](QRect r) { bounds = r; };
  host.window.observers().on_activation = [&](bool a) { active = a; };
  host.window.resize(320, 210);
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(bounds->size(), QSize(320, 210));
  // Sent by hand so that the test does not depend on the platform changing the active window. Only
  // the report itself is checked, not whether it says active or inactive.
  QEvent activation(QEvent::ActivationChange);
  QApplication::sendEvent(&host.window, &activation);
  EXPECT_TRUE(active.has_value());
}

}  // namespace
}  // namespace parvisel::ui
