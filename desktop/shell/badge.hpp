#pragma once
// The launcher badge: the count of requests waiting for the owner in the window title always, and on
// docks and task bars that follow the launcher-entry signal (com.canonical.Unity.LauncherEntry) over the
// session bus where there is one. The status-bar item shows the count on its own (SystemTray).
// macOS: the dock tile's badge label (NSDockTile.badgeLabel; QGuiApplication::setBadgeNumber from Qt 6.5).
// Threading: made, used and destroyed on the window's thread.
#include <QDBusConnection>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "desktop/shell/ports.hpp"

namespace parvisel::shell {

inline constexpr const char* kDesktopEntry = "parvisel.desktop";
inline constexpr const char* kWindowTitle = "Parvisel";

// The window title for a count: "Parvisel", or "Parvisel (3 waiting)".
QString title_with_count(unsigned count);

class LauncherBadge final : public Badge {
 public:
  // bus: where the signal goes; none, or a bus that is not connected, sends nothing.
  LauncherBadge(QWidget* window, std::optional<QDBusConnection> bus);
  // The same on the session bus, when the session has one.
  explicit LauncherBadge(QWidget* window);

  void set_count(unsigned count) override;

 private:
  QPointer<QWidget> window_;
  std::optional<QDBusConnection> bus_;
};

}  // namespace parvisel::shell
