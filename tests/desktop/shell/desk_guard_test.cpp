// The approval card's wait starts over when the window comes back into view, and a press while it is out
// of view never counts: a window brought forward under a click meant for another program must not answer.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/desktop/shell/desk_host.hpp"

namespace parvisel::shell {
namespace {

using namespace std::chrono_literals;

bool activate(QWidget& w) {
  w.activateWindow();
  if (!QTest::qWaitForWindowActive(&w)) return false;
  // The offscreen platform keeps a hidden window as its focus window, so showing it again reports no
  // activation to the widgets; a window manager would.
  if (!w.isActiveWindow()) QApplication::setActiveWindow(&w);
  return w.isActiveWindow();
}

// The ways the window leaves the owner's view, each with its way back.
struct Leaving {
  const char* name;
  std::function<void(QWidget& window, QWidget& other)> away;
  std::function<void(QWidget& window)> back;
};

const Leaving kLeavings[] = {
    {"another window is activated", [](QWidget&, QWidget& other) { ASSERT_TRUE(activate(other)); }, [](QWidget&) {}},
    {"hidden", [](QWidget& window, QWidget&) { window.hide(); }, [](QWidget& window) { window.show(); }},
    {"minimised", [](QWidget& window, QWidget&) { window.showMinimized(); },
     [](QWidget& window) { window.showNormal(); }},
};

struct ArmedCard {
  test::FakeService service;
  DeskHost host;
  QWidget other;  // another program's window

  ArmedCard() {
    other.resize(200, 100);
    other.show();
    EXPECT_TRUE(activate(*host.window));
    host.connect_to(service);
    host.ask(access_request("r1", host.work, "project"));
    host.now += 600ms;
    host.frame();
  }
  std::size_t waiting() { return host.desk->session->app().queue.size(); }
};

TEST(DeskGuard, CardWaitsAgainAfterTheWindowComesBack) {
  for (const Leaving& leaving : kLeavings) {
    SCOPED_TRACE(leaving.name);
    ArmedCard c;
    ASSERT_EQ(c.waiting(), 1u);
    leaving.away(*c.host.window, c.other);
    c.host.now += 5s;  // the card was long armed; the owner looks elsewhere
    leaving.back(*c.host.window);
    ASSERT_TRUE(activate(*c.host.window));
    c.host.frame();

    c.host.now += 400ms;
    c.host.click("allow-once");
    c.host.poll_and_draw();
    EXPECT_EQ(c.waiting(), 1u) << "a click right after the window came back answered";

    c.host.now += 150ms;
    c.host.click("allow-once");
    c.host.poll_and_draw();
    EXPECT_EQ(c.waiting(), 0u) << "the card must answer once it has been in view for half a second";
    // The share is written on the saver: its reply follows at a later pass.
    EXPECT_TRUE(test::eventually([&] {
      c.host.desk->poll();
      return reply_ids(c.service) == std::vector<std::string>{"r1"};
    }));
  }
}

// The click that brings the window forward may reach it before the activation does: while the window is
// not active no press counts, and a press under way when it goes is forgotten.
TEST(DeskGuard, PressesWhileOutOfViewNeverAnswer) {
  ArmedCard c;
  const QPoint at = c.host.centre("allow-once");
  ASSERT_TRUE(activate(c.other));
  c.host.now += 5s;
  c.host.frame();
  QTest::mouseClick(c.host.window.get(), Qt::LeftButton, {}, at);
  c.host.poll_and_draw();
  EXPECT_EQ(c.waiting(), 1u) << "a click on a window that is not active answered";

  ASSERT_TRUE(activate(*c.host.window));
  c.host.now += 600ms;
  QTest::mousePress(c.host.window.get(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(activate(c.other));
  ASSERT_TRUE(activate(*c.host.window));
  c.host.now += 600ms;
  QTest::mouseRelease(c.host.window.get(), Qt::LeftButton, {}, at);
  c.host.poll_and_draw();
  EXPECT_EQ(c.waiting(), 1u) << "a press begun before the window went away answered on its return";

  // A card first drawn while the window is away waits from the window's return, not from its drawing.
  c.host.now += 600ms;
  c.host.click("deny");
  c.host.poll_and_draw();
  ASSERT_EQ(c.waiting(), 0u);
  ASSERT_TRUE(activate(c.other));
  c.host.ask(access_request("r2", c.host.work, "second"));
  c.host.now += 5s;
  c.host.frame();
  ASSERT_TRUE(activate(*c.host.window));
  c.host.click("allow-once");
  c.host.poll_and_draw();
  EXPECT_EQ(c.waiting(), 1u) << "a card that arrived while the owner looked elsewhere answered at once";
  c.host.now += 600ms;
  c.host.click("allow-once");
  c.host.poll_and_draw();
  EXPECT_EQ(c.waiting(), 0u);
}

}  // namespace
}  // namespace parvisel::shell
