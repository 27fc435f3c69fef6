#include "desktop/shell/tray.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <utility>

#include "core/util/text.hpp"
#include "desktop/shell/tray_icon.hpp"

namespace parvisel::shell {

namespace {

constexpr const char* kPauseText = "Pause lending";

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString tooltip_for(unsigned count) {
  return count > 0 ? QStringLiteral("Parvisel: %1 waiting for you").arg(count) : QStringLiteral("Parvisel");
}

}  // namespace

bool tray_wanted() {
  if (const char* snapshot = std::getenv("PARVISEL_SNAPSHOT"); snapshot && text::valid_utf8(snapshot)) return false;
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) return false;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

SystemTray::SystemTray(const Palette& palette, std::function<void()> wake)
    : menu_(std::make_unique<QMenu>()), palette_(palette), wake_(std::move(wake)) {
  status_ = menu_->addAction(QStringLiteral("Not connected"));
  status_->setEnabled(false);
  menu_->addSeparator();
  add(open_, "Open Parvisel", true, TrayCommand::Open);
  add(pause_, kPauseText, false, TrayCommand::Pause);
  add(settings_, "Settings\u2026", true, TrayCommand::Settings);
  menu_->addSeparator();
  add(quit_, "Quit Parvisel", true, TrayCommand::Quit);

  icon_ = new QSystemTrayIcon(this);
  redraw_icon();
  icon_->setToolTip(tooltip_for(0));
  icon_->setContextMenu(menu_.get());
  // A plain click on the item opens the window, as its first menu entry does.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    commands_.push_back(TrayCommand::Open);
    if (wake_) wake_();
  });
  icon_->show();
}

SystemTray::~SystemTray() {
  // The item leaves the status area before its menu goes.
  delete icon_;
}

void SystemTray::add(QAction*& item, const char* text, bool enabled, TrayCommand command) {
  item = menu_->addAction(QString::fromUtf8(text));
  item->setEnabled(enabled);
  connect(item, &QAction::triggered, this, [this, command] {
    commands_.push_back(command);
    if (wake_) wake_();
  });
}

void SystemTray::show_texts(const TrayTexts& texts) {
  if (texts == shown_) return;
  // The status names the agent and what it does: escaped, and "&" kept from marking a mnemonic.
  status_->setText(qt(text::one_line(texts.status, 120)).replace(u'&', QStringLiteral("&&")));
  pause_->setEnabled(!texts.pause.empty());
  pause_->setText(texts.pause.empty() ? QString::fromUtf8(kPauseText) : qt(texts.pause));
  const bool count_changed = texts.count != shown_.count;
  shown_ = texts;
  if (count_changed) redraw_icon();
  icon_->setToolTip(tooltip_for(texts.count));
}

std::vector<TrayCommand> SystemTray::take_commands() { return std::exchange(commands_, {}); }

void SystemTray::set_palette(const Palette& palette) {
  palette_ = palette;
  redraw_icon();
}

void SystemTray::show_message(std::string_view title, std::string_view body) {
  icon_->showMessage(qt(title), qt(body), QSystemTrayIcon::Information);
}

QString SystemTray::tooltip() const { return icon_->toolTip(); }

void SystemTray::redraw_icon() { icon_->setIcon(QIcon(QPixmap::fromImage(tray_icon(palette_, shown_.count)))); }

std::unique_ptr<SystemTray> make_tray(const Palette& palette, std::function<void()> wake) {
  if (!tray_wanted()) return nullptr;
  return std::make_unique<SystemTray>(palette, std::move(wake));
}

}  // namespace parvisel::shell
