/*
 * Shows the count of waiting requests in the window title and in a launcher-entry signal on the
 * session bus. set_count does both on each call, and each half is skipped on its own: the title
 * when the window is gone, the signal when there is no bus.
 */
#include "desktop/shell/badge.hpp"

#include <QDBusMessage>
#include <QVariantMap>

namespace parvisel::shell {

namespace {

// Any path will do: listeners match the signal by its interface and the application's address.
constexpr const char* kEntryPath = "/ai/parvisel/LauncherEntry";
constexpr const char* kEntryInterface = "com.canonical.Unity.LauncherEntry";

std::optional<QDBusConnection> session_bus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  return bus;
}

}  // namespace

QString title_with_count(unsigned count) {
  const QString title = QString::fromUtf8(kWindowTitle);
  return count > 0 ? QStringLiteral("%1 (%2 waiting)").arg(title).arg(count) : title;
}

LauncherBadge::LauncherBadge(QWidget* window, std::optional<QDBusConnection> bus)
    : window_(window), bus_(std::move(bus)) {
  // Turns a dead connection into no bus at construction, so set_count tests only the optional.
  if (bus_ && !bus_->isConnected()) bus_.reset();
}

LauncherBadge::LauncherBadge(QWidget* window) : LauncherBadge(window, session_bus()) {}

void LauncherBadge::set_count(unsigned count) {
  if (window_) window_->setWindowTitle(title_with_count(count));
  if (!bus_) return;
  QDBusMessage update = QDBusMessage::createSignal(QString::fromUtf8(kEntryPath), QString::fromUtf8(kEntryInterface),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  // Widened to qint64 so that it travels as the D-Bus type x, which the launcher-entry interface
  // uses for its count; an unsigned would go out as u.
  properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count));
  properties.insert(QStringLiteral("count-visible"), count > 0);
  update << QStringLiteral("application://%1").arg(QString::fromUtf8(kDesktopEntry)) << properties;
  (void)bus_->send(update);  // a dock that is not listening is no failure
}

}  // namespace parvisel::shell
