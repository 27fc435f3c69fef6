#include "desktop/shell/window_presence.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QWindow>

namespace parvisel::shell {

namespace {

class CloseHandler final : public QObject {
 public:
  CloseHandler(QWidget* window, std::function<bool()> has_tray) : QObject(window), has_tray_(std::move(has_tray)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close || watched != parent()) return false;
    event->ignore();
    auto* window = static_cast<QWidget*>(watched);
    if (has_tray_ && has_tray_())
      window->hide();
    else
      window->showMinimized();
    return true;
  }

 private:
  std::function<bool()> has_tray_;
};

}  // namespace

void keep_window_on_close(QWidget* window, std::function<bool()> has_tray) {
  // Hiding the only window must not end the program; quitting is the quit action's alone.
  QApplication::setQuitOnLastWindowClosed(false);
  window->installEventFilter(new CloseHandler(window, std::move(has_tray)));
}

void bring_back(QWidget* window) {
  if (!window) return;
  if (window->isMinimized()) window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  // Taken off the screen behind the toolkit's back (unmapped by another program): Qt still counts it as
  // shown, so only hiding it first maps it again.
  if (window->isVisible() && window->windowHandle() && !window->windowHandle()->isExposed()) window->hide();
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace parvisel::shell
