/*
 * Notifications are cleaned into plain texts and sent over the session bus without waiting for the
 * service. Until the service's capabilities are known, a notification asks for them first and is
 * sent from the reply, because they decide whether the body is escaped. With no bus, or when the
 * Notify call ends in an error, the texts go to the fallback item if there is one. Reply handlers
 * hold Shared weakly, so a reply that comes after destruction does nothing.
 */
#include "desktop/shell/notifier.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "core/util/text.hpp"

namespace parvisel::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Parvisel";

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The prefix counts toward the title's limit: "Parvisel: " takes 10 of the 80 characters. The body
// is cut before it is escaped, so the cut can't split an entity; "a<b" becomes "a&lt;b", and the
// escaped body may exceed its limit.
NotificationTexts notification_texts(std::string_view title, std::string_view body, bool body_markup) {
  std::string plain_title = text::one_line(std::string(kAppName) + ": " + std::string(title), kNotificationTitleChars);
  QString t = qt(plain_title);
  t.replace(QLatin1Char('<'), QChar(0x2039))
      .replace(QLatin1Char('>'), QChar(0x203A))
      .replace(QLatin1Char('&'), QChar(0xFF06));
  QString b = qt(text::one_line(body, kNotificationBodyChars));
  if (body_markup) b = b.toHtmlEscaped();
  return {t, b};
}

struct DesktopNotifier::Shared {
  Tray* fallback = nullptr;
  // An empty list is an answer too; only nullopt makes notify() ask.
  std::optional<QStringList> capabilities;  // once the service has told them
};

DesktopNotifier::DesktopNotifier(std::optional<QDBusConnection> bus, Tray* fallback)
    : bus_(std::move(bus)), shared_(std::make_shared<Shared>()) {
  // Dropped here, so later code tests only whether bus_ is set.
  if (bus_ && !bus_->isConnected()) bus_.reset();
  shared_->fallback = fallback;
}

DesktopNotifier::DesktopNotifier(Tray* fallback)
    : DesktopNotifier(
          [] {
            QDBusConnection bus = QDBusConnection::sessionBus();
            return bus.isConnected() ? std::optional<QDBusConnection>(bus) : std::nullopt;
          }(),
          fallback) {}

DesktopNotifier::~DesktopNotifier() { shared_->fallback = nullptr; }

void DesktopNotifier::set_fallback(Tray* fallback) { shared_->fallback = fallback; }

void DesktopNotifier::notify(std::string_view title, std::string_view body) {
  // Copied because the reply handler runs after the caller's views may have ended.
  std::string t(title), b(body);
  if (!bus_) {
    if (shared_->fallback) {
      auto texts = notification_texts(t, b, false);
      shared_->fallback->show_message(texts.title.toStdString(), texts.body.toStdString());
    }
    return;
  }
  if (shared_->capabilities) return send(t, b);
  // Whether bodies are read as markup decides how they are escaped: ask once, then send.
  auto ask = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(ask));
  std::weak_ptr<Shared> weak = shared_;
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher, [this, weak, t, b](QDBusPendingCallWatcher* w) {
        // The watcher has no parent, so its handler frees it, deferred because it is still
        // emitting this signal.
        w->deleteLater();
        auto shared = weak.lock();
        if (!shared) return;  // the notifier is gone, and `this` with it
        QDBusPendingReply<QStringList> reply = *w;
    // A service that does not answer is treated as one that reads markup: escaped text stays safe.
        shared->capabilities = reply.isError() ? QStringList{QStringLiteral("body-markup")} : reply.value();
        send(t, b);
      });
}

void DesktopNotifier::send(const std::string& title, const std::string& body) {
  const bool markup = shared_->capabilities && shared_->capabilities->contains(QStringLiteral("body-markup"));
  const NotificationTexts texts = notification_texts(title, body, markup);
  auto call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("parvisel"));
  // The hint's type is a byte; a plain int would travel as INT32.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
  // Arguments are positional and typed: 0 replaces no earlier notification, and -1 leaves the
  // timeout to the service.
  call << QString::fromUtf8(kAppName) << quint32(0) << QStringLiteral("parvisel") << texts.title << texts.body
       << QStringList{} << hints << qint32(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call));
  std::weak_ptr<Shared> weak = shared_;
  // The balloon gets the body unescaped, whatever was sent to the service.
  const auto plain = notification_texts(title, body, false);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [weak, plain](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    auto shared = weak.lock();
    // The fallback is read when the reply arrives, so a set_fallback() made meanwhile counts.
    if (!shared || !shared->fallback || !w->isError()) return;
    shared->fallback->show_message(plain.title.toStdString(), plain.body.toStdString());
  });
}

}  // namespace parvisel::shell
