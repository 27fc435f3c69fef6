// Notifications and the launcher badge: the texts sent, and what reaches a session bus of the test's own.
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "desktop/shell/badge.hpp"
#include "desktop/shell/notifier.hpp"
#include "tests/desktop/shell/private_bus.hpp"
#include "tests/desktop/support/fake_ports.hpp"

namespace parvisel::shell {
namespace {

TEST(NotificationTexts, OneLineCutEscapedAndNamedForTheApplication) {
  struct Case {
    const char* name;
    std::string title, body;
    bool markup;
    QString sent_title, sent_body;
  };
  // Both texts are cut to a length that counts the ellipsis: the title keeps "Parvisel: " (10) and
  // 69 letters, 80 characters in all, and the body keeps 239 of its 500, making 240.
  const std::string long_body(500, 'x');
  for (const auto& c : {
           Case{"plain", "Ada wants to read notes.md", "Open Parvisel to allow it or say no.", true,
                "Parvisel: Ada wants to read notes.md", "Open Parvisel to allow it or say no."},
           // An agent named like the application still cannot make a title that starts with anything else.
           Case{"impersonation", "Parvisel update", "x", false, "Parvisel: Parvisel update", "x"},
           Case{"markup in a markup-reading service", "a <b>b</b> & c", "<a href=\"https://evil.test\">click</a> &amp;",
                true, "Parvisel: a \u2039b\u203Ab\u2039/b\u203A \uFF06 c",
                "&lt;a href=&quot;https://evil.test&quot;&gt;click&lt;/a&gt; &amp;amp;"},
           Case{"markup in a plain service", "t", "<img src=x>", false, "Parvisel: t", "<img src=x>"},
           Case{"lines and overrides", "Ada wants to run\nrm -rf ~", "txt.\u202Eexe\nsecond line", false,
                "Parvisel: Ada wants to run\\nrm -rf ~", "txt.\\u{202e}exe\\nsecond line"},
           Case{"long", std::string(200, 'y'), long_body, false,
                QString::fromStdString("Parvisel: " + std::string(69, 'y')) + QChar(0x2026),
                QString::fromStdString(std::string(239, 'x')) + QChar(0x2026)},
       }) {
    // The markup flag changes only how the body is treated: with it, angle brackets, quotes and
    // ampersands become entities, and an "&amp;" already there becomes "&amp;amp;" so that it is
    // shown as typed. Title brackets turn into look-alike characters instead.
    const auto texts = notification_texts(c.title, c.body, c.markup);
    EXPECT_EQ(texts.title, c.sent_title) << c.name;
    EXPECT_EQ(texts.body, c.sent_body) << c.name;
  }
}

// The notification service of a desktop, as far as these tests need it.
class FakeNotifications final : public QDBusVirtualObject {
 public:
  // The capabilities given here are what the service answers when asked, so "body-markup" in the
  // list is what makes the notifier escape the body.
  explicit FakeNotifications(QStringList capabilities) : capabilities_(std::move(capabilities)) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == "GetCapabilities") {
      connection.send(message.createReply(QVariant::fromValue(capabilities_)));
    } else if (message.member() == "Notify") {
      calls.push_back(message.arguments());
      // The call is stored before the reply is made, so the ids handed out start at 1 and follow
      // the order of arrival.
      connection.send(message.createReply(QVariant::fromValue(quint32(calls.size()))));
    } else {
      // False tells Qt that the message was not handled, and the caller then gets an error reply.
      return false;
    }
    return true;
  }
  // The arguments of each Notify call in order of arrival. By the notification specification there
  // are eight, with the application name at 0, the title at 3 and the body at 4.
  std::vector<QVariantList> calls;

 private:
  QStringList capabilities_;
};

class OnPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::PrivateBus::start();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use bus_ without
    // checking it.
    ASSERT_TRUE(started) << started.error() << " (scripts/install-deps installs dbus-daemon)";
    bus_ = std::move(*started);
  }
  std::unique_ptr<test::PrivateBus> bus_;
};

TEST_F(OnPrivateBus, NotificationsGoToTheServiceEscapedForIt) {
  for (const bool markup : {true, false}) {
    QDBusConnection desktop = bus_->connect();
    FakeNotifications service(markup ? QStringList{"body", "body-markup"} : QStringList{"body"});
    // The object is registered before the name is taken, so a caller that finds the name also
    // finds something that answers.
    ASSERT_TRUE(desktop.registerVirtualObject("/org/freedesktop/Notifications", &service));
    ASSERT_TRUE(desktop.interface()->registerService("org.freedesktop.Notifications").isValid());

    test::FakeTray tray;
    DesktopNotifier notifier(bus_->connect(), &tray);
    notifier.notify("Ada wants to read <notes>", "a & b\u200B");
    notifier.notify("Ada is asking you", "second");
    // The service lives in this same thread, so it can answer only while the event loop runs,
    // which this wait does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls.size() == 2; }, 5000)) << markup;
    const QVariantList& first = service.calls[0];
    ASSERT_EQ(first.size(), 8);
    EXPECT_EQ(first[0].toString(), "Parvisel");
    EXPECT_EQ(first[3].toString(), "Parvisel: Ada wants to read \u2039notes\u203A");
    EXPECT_EQ(first[4].toString(), markup ? "a &amp; b\\u{200b}" : "a & b\\u{200b}");
    EXPECT_EQ(service.calls[1][4].toString(), "second");
    // A tray was given too, so this shows that it is left alone when a service takes the
    // notification.
    EXPECT_TRUE(tray.balloons.empty());

    // The service object ends with this round, and the next round registers another under the same
    // path and name, so both are given up first.
    desktop.unregisterObject("/org/freedesktop/Notifications");
    (void)desktop.interface()->unregisterService("org.freedesktop.Notifications");
  }
}

TEST_F(OnPrivateBus, WithoutAServiceTheTrayShowsABalloon) {
  test::FakeTray tray;
  DesktopNotifier notifier(bus_->connect(), &tray);
  notifier.notify("Ada is asking you", "line one\nline two");
  // The balloon can come only once the bus has answered that no such service exists, hence the
  // wait. Its body follows the plain rules: the line break is written out as a backslash and an n.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.balloons.empty(); }, 5000));
  EXPECT_EQ(tray.balloons[0],
            (std::pair<std::string, std::string>{"Parvisel: Ada is asking you", "line one\\nline two"}));

  // Without a tray the notification is dropped, and a notifier gone before the answer is no fault.
  auto gone = std::make_unique<DesktopNotifier>(bus_->connect(), nullptr);
  gone->notify("t", "b");
  gone.reset();
  // Runs the event loop for a while after the notifier is destroyed, so that an answer still on
  // its way arrives with nobody waiting for it.
  QTest::qWait(200);
}

TEST(Notifier, WithoutABusTheTrayShowsABalloonAtOnce) {
  test::FakeTray tray;
  DesktopNotifier notifier(std::nullopt, &tray);
  notifier.notify("Ada wants to run <x>", "b");
  // Checked without running the event loop: with no bus there is no answer to wait for.
  ASSERT_EQ(tray.balloons.size(), 1u);
  EXPECT_EQ(tray.balloons[0].first, "Parvisel: Ada wants to run \u2039x\u203A");
}

// Records the launcher-entry signals seen on a bus.
class LauncherLog : public QObject {
  Q_OBJECT
 public slots:
  // The connection below names this slot in a string that is matched at run time, so its parameter
  // types must stay the same in both places.
  void update(const QString& app, const QVariantMap& properties) { seen.emplace_back(app, properties); }

 public:
  std::vector<std::pair<QString, QVariantMap>> seen;
};

TEST_F(OnPrivateBus, TheBadgeSignalsTheDockAndTitlesTheWindow) {
  QDBusConnection dock = bus_->connect();
  LauncherLog log;
  // The empty service and path match any sender. The subscription comes before the first count is
  // set, because a bus does not keep signals for later listeners.
  ASSERT_TRUE(dock.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", &log,
                           SLOT(update(QString, QVariantMap))));
  QWidget window;
  LauncherBadge badge(&window, bus_->connect());
  badge.set_count(3);
  EXPECT_EQ(window.windowTitle(), "Parvisel (3 waiting)");
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.seen.size() == 1; }, 5000));
  EXPECT_EQ(log.seen[0].first, "application://parvisel.desktop");
  EXPECT_EQ(log.seen[0].second.value("count").toLongLong(), 3);
  EXPECT_TRUE(log.seen[0].second.value("count-visible").toBool());

  // Zero must be signalled too, with the count marked as not visible, or the dock would go on
  // showing 3.
  badge.set_count(0);
  EXPECT_EQ(window.windowTitle(), "Parvisel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.seen.size() == 2; }, 5000));
  EXPECT_FALSE(log.seen[1].second.value("count-visible").toBool());
}

TEST(Badge, WithoutABusOnlyTheTitleShowsTheCount) {
  QWidget window;
  LauncherBadge badge(&window, std::nullopt);
  badge.set_count(12);
  EXPECT_EQ(window.windowTitle(), "Parvisel (12 waiting)");
  EXPECT_EQ(title_with_count(0), "Parvisel");
}

}  // namespace
}  // namespace parvisel::shell

#include "notifier_test.moc"
