// The window's frame pipeline and input routing, driven with real Qt events at element centres.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QStyleHints>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "desktop/ui/window.hpp"

namespace parvisel::ui {
namespace {

// Feeds real Qt mouse, wheel and drop events to a Window and checks what the element handlers
// recorded, where elements were laid out and which pixels were drawn. Each test gives the window a
// render callback that captures the test's locals by reference, so a test changes the tree by
// changing a local and calling frame_now(). WindowHost shows the window and draws one frame in its
// constructor, because bounds() and clicks by position need a laid-out tree. Events are delivered
// synchronously, so an expectation can follow the event directly. The animation tests build a bare
// Window instead, since their clock must be in place before the first frame.
struct WindowHost {
  explicit WindowHost(Window::Render render, QSize size = {300, 200}) : window(std::move(render)) {
    window.resize(size);
    window.show();
    window.frame_now();
  }
  // An id that was not drawn records a test failure naming it and yields (0, 0), so the test runs
  // on instead of dereferencing an empty optional.
  QPoint centre(const std::string& id) const {
    auto r = window.bounds(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r ? r->center().toPoint() : QPoint();
  }
  // sendEvent calls the window before it returns; a posted event would need the event loop to run
  // first.
  void send(QEvent& event) { QApplication::sendEvent(&window, &event); }
  void move_to(QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, window.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    send(e);
  }
  // The caller supplies the timestamp in milliseconds, which lets a test place presses exactly
  // inside or outside the double-click interval. A release reports no held buttons, because Qt's
  // buttons state describes the moment after the event.
  void mouse(QEvent::Type type, QPoint p, quint64 time, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(type, p, window.mapToGlobal(p), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                  Qt::NoModifier);
    e.setTimestamp(time);
    send(e);
  }
  // Qt counts 120 angle units to a wheel notch, so -1 notch becomes -120 and scrolls towards the
  // end. The pixel delta stays null, as with a plain mouse wheel.
  void wheel(QPoint p, int notches) {
    QWheelEvent e(p, window.mapToGlobal(p), QPoint(), QPoint(0, notches * 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    send(e);
  }
  Window window;
};

TEST(Window, ClicksBubbleFromTheInnermostElementUntilStopped) {
  std::vector<std::string> seen;
  bool stop = false;
  // The inner handler reads `stop` through a reference when it runs, so the second click sees the
  // new value without another frame.
  WindowHost host([&] {
    return div()
        .id("outer")
        .w(px(300))
        .h(px(200))
        .on_click([&](const ClickEvent&, EventContext&) { seen.push_back("outer"); })
        .child(div().id("inner").w(px(100)).h(px(50)).on_click([&](const ClickEvent&, EventContext& cx) {
          seen.push_back("inner");
          if (stop) cx.stop_propagation();
        }));
  });
  QTest::mouseClick(&host.window, Qt::LeftButton, {}, host.centre("inner"));
  EXPECT_EQ(seen, (std::vector<std::string>{"inner", "outer"}));
  seen.clear();
  stop = true;
  QTest::mouseClick(&host.window, Qt::LeftButton, {}, host.centre("inner"));
  EXPECT_EQ(seen, std::vector<std::string>{"inner"});
  seen.clear();
  // The inner element covers only 100 x 50 px at the top left, so (250, 150) lies on the outer one
  // alone.
  QTest::mouseClick(&host.window, Qt::LeftButton, {}, QPoint(250, 150));
  EXPECT_EQ(seen, std::vector<std::string>{"outer"});
}

TEST(Window, AClickNeedsPressAndReleaseOverTheSameElement) {
  std::vector<std::string> seen;
  auto record = [&](const std::string& name) {
    // `name` is captured by value because the parameter is gone by the time the click arrives;
    // `seen` is the test's own and outlives the handlers.
    return [&seen, name](const ClickEvent&, EventContext&) { seen.push_back(name); };
  };
  WindowHost host([&] {
    return div()
        .id("root")
        .w(px(300))
        .h(px(200))
        .flex_row()
        .on_click(record("root"))
        .child(div().id("a").w(px(100)).h(px(100)).on_click(record("a")))
        .child(div().id("b").w(px(100)).h(px(100)).on_click(record("b")));
  });
  QTest::mousePress(&host.window, Qt::LeftButton, {}, host.centre("a"));
  QTest::mouseRelease(&host.window, Qt::LeftButton, {}, host.centre("b"));
  // Neither child had both the press and the release. The root contains both points, so it alone
  // is clicked.
  EXPECT_EQ(seen, std::vector<std::string>{"root"});

  // A right press opens menus; it never presses a button.
  seen.clear();
  // The root has a click handler too, so an empty list shows that these buttons click nothing at
  // any level, not just that they miss "a".
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton})
    QTest::mouseClick(&host.window, button, {}, host.centre("a"));
  EXPECT_TRUE(seen.empty());
}

TEST(Window, APressIsRememberedByIdSoARowInsertedAboveNeverTakesItsClick) {
  std::vector<std::string> rows = {"a", "b", "c"};
  std::vector<std::string> seen;
  WindowHost host([&] {
    Element list = div().id("list").w(px(300)).h(px(200)).flex_col();
    for (const auto& name : rows) {
      // Every row has the same inner button; only the row's id tells them apart.
      list.add_child(div()
                         .id("row-" + name)
                         .h(px(30))
                         .on_click([&seen, name](const ClickEvent&, EventContext&) { seen.push_back(name); })
                         .child(div().id("allow").w(px(60)).h(px(30)).on_click(
                             [&seen, name](const ClickEvent&, EventContext&) { seen.push_back(name + "/allow"); })));
    }
    return list;
  });
  const QPoint b = host.centre("allow");  // the last "allow" in the map is c's; take b's from its row
  // Rows are 30 px high, so row-b spans y 30 to 60 and its centre is y 45. The x of c's button
  // serves for b's, since the buttons line up in a column.
  const QPoint b_allow(b.x(), host.centre("row-b").y());
  struct Case {
    std::vector<std::string> rows_at_release;
    std::vector<std::string> clicks;
  };
  // The release is at y 45 in each case. With z on top, b has moved to 60-90 and a is under the
  // pointer; with a removed, c is there. Press and release then belong to different rows and
  // nothing is clicked. With z below b, the button and then its row get the click.
  for (const auto& c : {Case{{"z", "a", "b", "c"}, {}},                  // a row above: b moved away
                        Case{{"a", "b", "z", "c"}, {"b/allow", "b"}},    // a row below: b stays
                        Case{{"b", "c"}, {}}}) {                         // a removed: c is under it now
    // Each case starts from the same three rows, drawn before the press, so that the press lands
    // on b whatever the previous case left behind.
    rows = {"a", "b", "c"};
    host.window.frame_now();
    seen.clear();
    QTest::mousePress(&host.window, Qt::LeftButton, {}, b_allow);
    rows = c.rows_at_release;
    host.window.frame_now();
    QTest::mouseRelease(&host.window, Qt::LeftButton, {}, b_allow);
    EXPECT_EQ(seen, c.clicks);
  }
}

TEST(Window, WheelEventsCarryTheirLinesBesideThePixels) {
  std::vector<WheelEvent> seen;
  WindowHost host([&] {
    // A line of the page's text is 20 px high: what one wheel line scrolls.
    return div().id("page").w(px(300)).h(px(200)).line_height_px(20).on_scroll_wheel(
        [&](const WheelEvent& e, EventContext&) { seen.push_back(e); });
  });
  // Lines per notch is a platform setting, so it is read here and the expectations are computed
  // from it.
  const double lines = QGuiApplication::styleHints()->wheelScrollLines();
  auto send = [&](QPoint pixels, QPoint angle) {
    QWheelEvent e(QPointF(50, 50), host.window.mapToGlobal(QPointF(50, 50)), pixels, angle, Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    host.send(e);
  };
  // -240 / 120 is -2 notches. If the setting is 3 lines, that gives -6 lines, and at 20 px a line
  // a delta of -120 px.
  send({}, {0, -240});        // two notches towards the end
  // Both values are present: the pixels become the delta unchanged (7), while the lines still come
  // from the one notch.
  send({0, 7}, {0, 120});     // a precise device with notches
  // Without notches the lines are worked out from the pixels: 32 px over a 20 px line is 1.6
  // lines.
  send({0, 32}, {});          // a touchpad with pixels only
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[0].lines.y(), -2 * lines);
  EXPECT_DOUBLE_EQ(seen[0].delta.y(), -2 * lines * 20);
  EXPECT_FALSE(seen[0].precise);
  EXPECT_DOUBLE_EQ(seen[1].lines.y(), lines);
  EXPECT_DOUBLE_EQ(seen[1].delta.y(), 7);
  EXPECT_TRUE(seen[1].precise);
  EXPECT_DOUBLE_EQ(seen[2].lines.y(), 32.0 / 20);
  EXPECT_DOUBLE_EQ(seen[2].delta.y(), 32);
}

TEST(Window, PressesCountClicksWithinTheDoubleClickIntervalAndDistance) {
  std::vector<int> counts;
  WindowHost host([&] {
    return div().id("target").w(px(300)).h(px(200)).on_mouse_down(
        MouseButton::Left, [&](const MouseDownEvent& e, EventContext&) { counts.push_back(e.click_count); });
  });
  // A quarter of the interval keeps neighbouring presses well inside it, whatever the platform's
  // setting is.
  const quint64 gap = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) / 4;
  quint64 t = 100000;
  for (int i = 0; i < 3; ++i) {
    // All three are plain press events, so the counts 1, 2, 3 must come from their times and
    // places and not from a double-click event of Qt's.
    host.mouse(QEvent::MouseButtonPress, {50, 50}, t += gap);
    host.mouse(QEvent::MouseButtonRelease, {50, 50}, t += 1);
  }
  host.mouse(QEvent::MouseButtonPress, {200, 150}, t += gap);  // too far away
  host.mouse(QEvent::MouseButtonRelease, {200, 150}, t += 1);
  // The place is unchanged but 100 seconds have passed, so the count starts again at 1.
  host.mouse(QEvent::MouseButtonPress, {200, 150}, t += 100000);  // too late
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1, 1}));
  counts.clear();
  // The handler is expected to run once, with a count that is already 2: a double-click event
  // counts as a second press by itself.
  QTest::mouseDClick(&host.window, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(counts, std::vector<int>{2});
}

TEST(Window, ASecondClickOnWhatLayBeneathAGoneElementIsAFirstClick) {
  std::vector<std::pair<std::string, int>> downs;
  // The render callback reads this flag, so clearing it removes the card only from the next frame
  // on.
  bool card = true;
  WindowHost host([&] {
    auto record = [&](const std::string& name) {
      return [&downs, name](const MouseDownEvent& e, EventContext&) { downs.emplace_back(name, e.click_count); };
    };
    Element root = div().id("row").relative().w(px(300)).h(px(200)).on_mouse_down(MouseButton::Left, record("row"));
    if (card) {
      // The card is positioned absolutely over the row's full area, so the same point (50, 50)
      // hits the card while it exists and the bare row afterwards.
      root.add_child(div().id("card").absolute().left(px(0)).top(px(0)).w(px(300)).h(px(200)).on_mouse_down(
          MouseButton::Left, record("card")));
    }
    return root;
  });
  const quint64 gap = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) / 4;
  quint64 t = 100000;
  host.mouse(QEvent::MouseButtonPress, {50, 50}, t += gap);
  host.mouse(QEvent::MouseButtonRelease, {50, 50}, t += 1);
  card = false;  // answered: the card goes
  host.window.frame_now();
  host.mouse(QEvent::MouseButtonPress, {50, 50}, t += gap);
  host.mouse(QEvent::MouseButtonRelease, {50, 50}, t += 1);
  host.mouse(QEvent::MouseButtonPress, {50, 50}, t += gap);
  // The card's press bubbles to the row beneath; then two presses on the row alone count from one.
  EXPECT_EQ(downs, (std::vector<std::pair<std::string, int>>{{"card", 1}, {"row", 1}, {"row", 1}, {"row", 2}}));
}

TEST(Window, HoverFollowsThePointerWithItsColoursAndCursor) {
  WindowHost host([] {
    return div()
        .w(px(300))
        .h(px(200))
        .bg(QColor(0, 0, 0))
        .child(
            div().id("button").w(px(100)).h(px(40)).bg(QColor(0, 0, 255)).hover_bg(QColor(255, 0, 0)).cursor_pointer());
  });
  const QPoint c = host.centre("button");
  EXPECT_EQ(host.window.render_image().pixelColor(c), QColor(0, 0, 255));
  host.move_to(c);
  // No frame_now() comes between the move and the image: the hover colour must show in the next
  // picture drawn.
  EXPECT_EQ(host.window.render_image().pixelColor(c), QColor(255, 0, 0));
  EXPECT_EQ(host.window.cursor().shape(), Qt::PointingHandCursor);
  host.window.frame_now();  // a new frame keeps the hover of the pointer's place
  EXPECT_EQ(host.window.render_image().pixelColor(c), QColor(255, 0, 0));
  // The button ends at x 100 and y 40, so this point is on the root, where both the colour and the
  // cursor have to fall back.
  host.move_to({250, 150});
  EXPECT_EQ(host.window.render_image().pixelColor(c), QColor(0, 0, 255));
  EXPECT_EQ(host.window.cursor().shape(), Qt::ArrowCursor);
}

TEST(Window, TheWheelScrollsTheInnermostScrollerThatCanMove) {
  WindowHost host([] {
    // Four children of 30 px make 120 px of content in a 60 px box, which leaves 60 px to scroll.
    Element inner = div().id("inner").overflow_y_scroll().h(px(60));
    for (int i = 0; i < 4; ++i) inner.add_child(div().h(px(30)));
    Element outer = div().id("outer").overflow_y_scroll().h(px(200)).line_height_px(20).child(std::move(inner));
    for (int i = 0; i < 10; ++i) outer.add_child(div().id("row", static_cast<std::uint64_t>(i)).h(px(50)));
    return outer;
  });
  const QPoint in_inner = host.centre("inner");
  // The 60 px are 3 lines, Qt's usual setting, of 20 px each. That takes the inner scroller
  // exactly to its end, with nothing left over for the outer one.
  host.wheel(in_inner, -1);  // towards the end: 60 px, clamped to the inner's 60 px
  host.window.frame_now();
  EXPECT_EQ(host.window.scroll_offsets()["inner"], 60);
  EXPECT_EQ(host.window.scroll_offsets()["outer"], 0);
  host.wheel(in_inner, -1);  // the inner is at its end: the outer takes it
  host.window.frame_now();
  EXPECT_EQ(host.window.scroll_offsets()["outer"], 60);
  // row-0 lies below the 60 px inner box. With the outer one scrolled by 60 its top comes to y 0,
  // so bounds() includes the scroll offset.
  EXPECT_EQ(host.window.bounds("row-0")->y(), 60 - 60);
  host.window.frame_now();  // offsets are kept by id from frame to frame
  EXPECT_EQ(host.window.scroll_offsets()["outer"], 60);
}

TEST(Window, DroppedFilesReachTheHandlerAndTheDragOverStyleShowsMeanwhile) {
  std::vector<std::string> dropped;
  WindowHost host([&] {
    return div()
        .id("body")
        .w(px(300))
        .h(px(200))
        .bg(QColor(0, 0, 0))
        .drag_over_bg(QColor(0, 255, 0))
        .on_drop([&](const DropEvent& e, EventContext&) { dropped = e.paths; });
  });
  // The drag and drop events hold only a pointer to this object, so it must live until both have
  // been sent.
  QMimeData mime;
  // The second name has a space in it: the handler must get a plain local path, not a
  // percent-encoded URL.
  mime.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b c.png")});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
  host.send(enter);
  EXPECT_EQ(host.window.render_image().pixelColor(20, 20), QColor(0, 255, 0));
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
  host.send(drop);
  EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b c.png"}));
  // The drop ends the drag, so the drag-over colour has to go without a leave event being sent.
  EXPECT_EQ(host.window.render_image().pixelColor(20, 20), QColor(0, 0, 0));
}

TEST(Window, OnceAnimationsPlayOncePerKeyWithAnInjectedClock) {
  Instant now{};
  bool shown = true;
  float seen = -1;
  // The `false` makes the animation play once; the repeating test below passes `true`.
  Animation fade{std::chrono::milliseconds(100), false, {}};
  Window window([&] {
    Element root = div().w(px(100)).h(px(100));
    if (shown) {
      root.add_child(animate("card-in-7", fade, div().id("card").h(px(10)), [&](Element e, float p) {
        seen = p;
        return std::move(e).opacity(p);
      }));
    }
    return root;
  });
  // The clock has to be set before the first frame, because the start time of a key is taken from
  // it there. WindowHost would draw that frame in its constructor, on the default clock.
  window.animator().set_clock([&] { return now; });
  window.resize(100, 100);
  window.frame_now();  // the clock starts here for this key
  EXPECT_FLOAT_EQ(seen, 0.0f);
  EXPECT_TRUE(window.animator().running());
  now += std::chrono::milliseconds(50);
  window.frame_now();
  EXPECT_FLOAT_EQ(seen, 0.5f);
  // By now 550 of the 100 ms have passed, and progress is held at 1 instead of running on to 5.5.
  now += std::chrono::milliseconds(500);
  window.frame_now();
  EXPECT_FLOAT_EQ(seen, 1.0f);
  EXPECT_FALSE(window.animator().running());
  window.frame_now();
  EXPECT_FLOAT_EQ(seen, 1.0f);  // redraws never replay it
  shown = false;
  window.frame_now();  // not drawn: forgotten
  shown = true;
  // The key was absent for one frame, so its return counts as a new start and progress is back at
  // 0.
  window.frame_now();
  EXPECT_FLOAT_EQ(seen, 0.0f);
}

TEST(Window, RepeatingAnimationsCycleAndWorkAfterTheFrame) {
  Instant now{};
  float seen = -1;
  std::vector<std::string> order;
  Window window([&] {
    order.push_back("build");
    return animate("typing-0", Animation{std::chrono::milliseconds(1000), true, {}}, div(), [&](Element e, float p) {
      seen = p;
      return e;
    });
  });
  window.animator().set_clock([&] { return now; });
  window.frame_now();
  // 2250 ms at 1000 ms a cycle is two full cycles and a quarter, hence 0.25. The tolerance allows
  // for float rounding.
  now += std::chrono::milliseconds(2250);
  window.frame_now();
  EXPECT_NEAR(seen, 0.25f, 1e-4);
  EXPECT_TRUE(window.animator().running());
  // The frames above have logged "build"; clearing first makes the next check also show that
  // after_frame() builds no frame of its own.
  order.clear();
  window.after_frame([&] { order.push_back("after"); });
  EXPECT_EQ(order, std::vector<std::string>{"after"});  // outside a frame it runs at once
}

TEST(Window, HiddenElementsAreNotHit) {
  int clicks = 0;
  WindowHost host([&] {
    return div().w(px(300)).h(px(200)).child(
        div().id("ghost").hidden().w(px(300)).h(px(200)).on_click([&](const ClickEvent&, EventContext&) { ++clicks; }));
  });
  // A hidden element has no bounds at all. The click below is at a point it would cover if it were
  // shown.
  EXPECT_FALSE(host.window.bounds("ghost").has_value());
  QTest::mouseClick(&host.window, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace parvisel::ui
