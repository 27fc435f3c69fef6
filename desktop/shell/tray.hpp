#pragma once
// The status-bar item (a StatusNotifierItem, or the older system tray where that is what the desktop
// offers): the icon, its tooltip and its menu of five entries. The poll takes the menu's clicks.
// macOS: an NSStatusItem (QSystemTrayIcon makes one) whose icon is a template image the menu bar tints.
// Threading: made, used and destroyed on the window's thread.
#include <QObject>

#include <functional>
#include <memory>

#include "desktop/shell/ports.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace parvisel::shell {

// Whether the application makes a status-bar item: not when PARVISEL_SNAPSHOT is set to UTF-8 text
// (an empty value counts), on the offscreen platform, or where the desktop shows no status area.
bool tray_wanted();

class SystemTray final : public QObject, public Tray {
 public:
  // wake runs after each menu click, so that the poll takes it at once.
  SystemTray(const Palette& palette, std::function<void()> wake);
  ~SystemTray() override;

  void show_texts(const TrayTexts& texts) override;
  std::vector<TrayCommand> take_commands() override;
  void set_palette(const Palette& palette) override;
  void show_message(std::string_view title, std::string_view body) override;

  // For tests: the menu as built, and the tooltip shown.
  const QMenu& menu() const { return *menu_; }
  QString tooltip() const;
  const QSystemTrayIcon& icon() const { return *icon_; }

 private:
  void add(QAction*& item, const char* text, bool enabled, TrayCommand command);
  void redraw_icon();

  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;  // a child of this object
  QAction* status_ = nullptr;
  QAction* open_ = nullptr;
  QAction* pause_ = nullptr;
  QAction* settings_ = nullptr;
  QAction* quit_ = nullptr;
  Palette palette_;
  TrayTexts shown_;
  std::vector<TrayCommand> commands_;
  std::function<void()> wake_;
};

// The item when tray_wanted(), else none.
std::unique_ptr<SystemTray> make_tray(const Palette& palette, std::function<void()> wake);

}  // namespace parvisel::shell
