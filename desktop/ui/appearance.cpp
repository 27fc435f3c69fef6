#include "desktop/ui/appearance.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>

namespace parvisel::ui {

Appearance platform_appearance() {
  const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
  return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
}

WindowObservers::WindowObservers(QWidget* window)
    : QObject(window), window_(window), source_(platform_appearance), last_(source_()) {
  window_->installEventFilter(this);
  if (qApp) qApp->installEventFilter(this);
}

void WindowObservers::check_appearance() {
  Appearance now = source_ ? source_() : platform_appearance();
  if (now == last_) return;
  last_ = now;
  if (on_appearance) on_appearance(now);
}

bool WindowObservers::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::ThemeChange:
      if (watched == window_ || watched == qApp) check_appearance();
      break;
    // Bounds and activation are the top-level window's, which may hold the drawing widget below a menu bar.
    case QEvent::ActivationChange:
      if (watched == window_->window() && on_activation) on_activation(window_->isActiveWindow());
      break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      // A minimise may arrive as a spontaneous Hide while the widget still counts as visible.
      if (watched == window_ && on_visibility) {
        on_visibility(event->type() != QEvent::Hide && window_->isVisible() && !window_->isMinimized());
      }
      break;
    case QEvent::Move:
    case QEvent::Resize:
      if (watched == window_->window() && on_bounds) on_bounds(window_->window()->geometry());
      break;
    default: break;
  }
  return false;
}

}  // namespace parvisel::ui
