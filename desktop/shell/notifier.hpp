#pragma once
// Desktop notifications through the notification service of the session bus
// (org.freedesktop.Notifications), else through the status-bar item's message balloon. Texts come from
// the agent: each is one line, cut, with invisible characters shown as escapes, and can carry no markup;
// the title starts with the application's name, so a notification can never pass for another program's.
// macOS: UNUserNotificationCenter (UserNotifications), which asks the owner's leave once.
// Threading: made, used and destroyed on the window's thread; never waits for the service.
#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/ports.hpp"

namespace parvisel::shell {

inline constexpr std::size_t kNotificationTitleChars = 80;
inline constexpr std::size_t kNotificationBodyChars = 240;

struct NotificationTexts {
  QString title;
  QString body;
};

// The texts sent: "Parvisel: " and the title, and the body, each one line and cut. The title can hold no
// markup ("<", ">" and "&" become look-alikes: some services read markup in titles); the body is escaped
// for a service that reads markup in bodies.
NotificationTexts notification_texts(std::string_view title, std::string_view body, bool body_markup);

class DesktopNotifier final : public Notifier {
 public:
  // bus: where the service is asked; none or not connected: the balloon at once. fallback: the
  // status-bar item, or none (then a notification that cannot be shown is dropped).
  DesktopNotifier(std::optional<QDBusConnection> bus, Tray* fallback);
  // The same on the session bus, when the session has one.
  explicit DesktopNotifier(Tray* fallback);
  ~DesktopNotifier() override;

  void notify(std::string_view title, std::string_view body) override;
  // The status-bar item may come and go with the palette or the desktop.
  void set_fallback(Tray* fallback);

 private:
  struct Shared;
  void send(const std::string& title, const std::string& body);

  std::optional<QDBusConnection> bus_;
  // Outlives this object while a reply from the service is on its way.
  std::shared_ptr<Shared> shared_;
};

}  // namespace parvisel::shell
