// The keyboard in the main window: a click in a message body leaves typing in the composer, and what was
// selected in the body is still what Ctrl+C copies.
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "tests/desktop/shell/desk_host.hpp"

namespace parvisel::shell {
namespace {

// Runs one message through the whole desk: a fake service serves it, the opened thread loads it,
// and simulated mouse and key events then act on the drawn body. The steps build on each other,
// since the draft typed first must survive the click, the drag and the copy.
TEST(DeskFocus, ClickInAMessageLeavesTypingInTheComposerAndCopyWorks) {
  test::FakeService service;
  DeskHost host;
  host.window->activateWindow();
  // Focus is only reported for an active window, so the focusWidget() checks below depend on this
  // wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(host.window.get()));
  host.connect_to(service);
  // The room holds one message of the agent, which the opened thread loads.
  service.route("GET", "/api/rooms/5/messages", [](const test::Seen&) {
    return test::Answer::json(
        Json{{"messages",
              Json::array({Json{{"seq", 1}, {"seat_id", 9}, {"kind", "instance"}, {"body", "hello world and more"}}})},
             {"more_before", false},
             {"last_seq", 1},
             {"you", {{"seat_id", 44}}}});
  });
  plane::Thread thread;
  thread.id = 5;
  // Waits for a message item, not just the open thread, because the body must exist before it can
  // be clicked.
  host.event(Event::Opened{thread, "seat"}, [](App& app) {
    for (const auto& item : app.chat.items()) {
      if (item.as<chat::Item::Message>()) return true;
    }
    return false;
  });
  host.frame();
  ASSERT_TRUE(host.has("msg-1"));

  QLineEdit& composer = *host.desk->composer->widget();
  host.desk->composer->focus();
  QTest::keyClicks(&composer, "I think");
  const QRectF body = *host.window->bounds("msg-1");

  host.click("msg-1");
  EXPECT_EQ(QApplication::focusWidget(), &composer);
  QTest::keyClicks(QApplication::focusWidget(), " so");
  // Text added at the end also shows that the click neither moved the caret nor selected the
  // draft, which " so" would have replaced.
  EXPECT_EQ(host.desk->composer->text(), "I think so");

  // A known value, so a Ctrl+C that copies nothing fails the comparison below.
  QGuiApplication::clipboard()->setText("before");
  const QPoint from = (body.topLeft() + QPointF(1, body.height() / 2)).toPoint();
  const QPoint to = (body.topRight() + QPointF(-1, body.height() / 2)).toPoint();
  QTest::mousePress(host.window.get(), Qt::LeftButton, {}, from);
  // A move has no button of its own; the held left button in the buttons argument makes it a drag.
  QMouseEvent move(QEvent::MouseMove, to, host.window->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(host.window.get(), &move);
  QTest::mouseRelease(host.window.get(), Qt::LeftButton, {}, to);
  host.frame();
  ASSERT_FALSE(host.desk->selection->selected().empty());
  EXPECT_EQ(QApplication::focusWidget(), &composer);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), host.desk->selection->selected());
  EXPECT_EQ(host.desk->composer->text(), "I think so");
}

}  // namespace
}  // namespace parvisel::shell
