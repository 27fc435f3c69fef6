/*
 * Draws Qt's own widgets in one shared set of colours, which the style reads at the moment it
 * paints. apply_widget_colors stores the set, puts the proxy style in place if it is not there yet
 * and asks the widgets to repaint. Line edits take a second path: polishing one installs an event
 * filter that lets the edit paint itself and then lays a caret over it, while the style reports a
 * caret width of zero to keep Qt's own away.
 */
#include "desktop/ui/widget_style.hpp"

#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleHints>
#include <QStyleOption>

namespace parvisel::ui {

namespace {

WidgetColors current;

constexpr qreal kCaretWidth = 2;
// The time is kept as a property on the line edit itself, so one filter can serve many edits
// without a table of its own.
constexpr char kCaretSince[] = "parvisel_caret_since";

QElapsedTimer& clock() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer;
}

// Qt draws a line edit's caret by inverting what is under it, whatever the palette says; the style turns
// that caret off and this filter draws one in the accent colour after the line edit painted itself.
class CaretPainter : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::InputMethod:
        edit->setProperty(kCaretSince, clock().elapsed());  // the caret shows at once after each of these
        return false;
      case QEvent::Paint: break;
      default: return false;
    }
    // A paint that comes back through this filter while the call below runs goes to its widget the
    // ordinary way.
    if (painting_) return false;
    painting_ = true;
    // A direct call to event() skips the event filters, and the widget has to paint first or it
    // would cover the caret. The cast is there because QObject declares event() public.
    static_cast<QObject*>(edit)->event(event);
    painting_ = false;
    // True, since the edit has already painted; false would paint it a second time, over the
    // caret.
    if (!edit->hasFocus() || edit->isReadOnly() || edit->hasSelectedText() || !blink_on(*edit)) return true;
    // The rectangle Qt updates around the caret starts 5 px left of it.
    const QRect around = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QPainter p(edit);
    // With around.x() at 20 the caret's middle is at 25, and the fill runs from 24 to 26.
    p.fillRect(QRectF(around.x() + 5 - kCaretWidth / 2, around.y(), kCaretWidth, around.height() - 1), current.accent);
    return true;
  }

 private:
  // The caret shows for the first half of each flash period: with a flash time of 1000 ms it shows
  // 1300 ms after the stamp (300 into the period) and is hidden at 1700. A flash time of zero or
  // less means no blinking, and returning early also keeps it out of the modulo.
  static bool blink_on(const QLineEdit& edit) {
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash <= 0) return true;
    const qint64 since = edit.property(kCaretSince).toLongLong();
    return (clock().elapsed() - since) % flash < flash / 2;
  }

  bool painting_ = false;
};

QPainterPath round_rect(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

class WidgetStyle : public QProxyStyle {
 public:
  // The filter is a child of the style and is deleted with it.
  WidgetStyle() : caret_(new CaretPainter(this)) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TextCursorWidth && qobject_cast<const QLineEdit*>(widget)) return 0;
    if (metric == PM_MenuPanelWidth) return 1;  // the frame the items stand inside
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

  void polish(QWidget* widget) override {
    QProxyStyle::polish(widget);
    if (qobject_cast<QLineEdit*>(widget)) widget->installEventFilter(caret_);
  }
  // Overriding one polish hides the base class's other overloads, so they are repeated here and
  // just forward.
  void polish(QPalette& palette) override { QProxyStyle::polish(palette); }
  void polish(QApplication* app) override { QProxyStyle::polish(app); }

  void unpolish(QWidget* widget) override {
    // Mirrors polish: an edit handed to another style must not keep a caret drawn by this one.
    if (qobject_cast<QLineEdit*>(widget)) widget->removeEventFilter(caret_);
    QProxyStyle::unpolish(widget);
  }
  void unpolish(QApplication* app) override { QProxyStyle::unpolish(app); }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* p,
                     const QWidget* widget) const override {
    switch (element) {
      case PE_FrameLineEdit: {
        const bool focused = option->state.testFlag(State_HasFocus);
        frame(p, option->rect, focused ? current.accent : current.border, 3);
        return;
      }
      case PE_FrameFocusRect: frame(p, option->rect, current.accent, 3); return;
      case PE_PanelMenu:
        p->fillRect(option->rect, current.raised);
        frame(p, option->rect, current.border, 0);
        return;
      case PE_FrameMenu: frame(p, option->rect, current.border, 0); return;
      default: QProxyStyle::drawPrimitive(element, option, p, widget);
    }
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* p,
                   const QWidget* widget) const override {
    if (element == CE_MenuItem) {
      auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
      if (item && item->menuItemType == QStyleOptionMenuItem::Separator) {
        const QRect r = option->rect;
        p->fillRect(r, current.raised);
        p->fillRect(QRect(r.left() + 4, r.center().y(), r.width() - 8, 1), current.border);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, p, widget);
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* p,
                          const QWidget* widget) const override {
    auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
      QProxyStyle::drawComplexControl(control, option, p, widget);
      return;
    }
    // A flat track in the widget's own ground and a rounded thumb; no arrow buttons are drawn.
    p->save();
    p->fillRect(option->rect, option->palette.color(QPalette::Base));
    QRectF handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    if (!handle.isEmpty() && bar->maximum > bar->minimum) {
      const bool horizontal = bar->orientation == Qt::Horizontal;
      // Trims the thumb across the bar, not along it: a vertical thumb 14 px wide becomes 8 px
      // wide with a radius of 4.
      handle = horizontal ? handle.adjusted(0, 3, 0, -3) : handle.adjusted(3, 0, -3, 0);
      const bool hot = option->activeSubControls.testFlag(SC_ScrollBarSlider) &&
                       (option->state.testFlag(State_MouseOver) || option->state.testFlag(State_Sunken));
      const qreal radius = std::min(handle.width(), handle.height()) / 2;
      p->setRenderHint(QPainter::Antialiasing, true);
      p->fillPath(round_rect(handle, radius), hot ? current.scroll_thumb_hover : current.scroll_thumb);
    }
    p->restore();
  }

 private:
  static void frame(QPainter* p, const QRect& rect, QColor color, qreal radius) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing, radius > 0);
    p->setPen(QPen(color, 1));
    p->setBrush(Qt::NoBrush);
    // A 1 px pen is centred on its path, so half a pixel inwards puts the line exactly on the
    // rectangle's outermost pixels.
    const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (radius > 0) {
      p->drawRoundedRect(r, radius, radius);
    } else {
      p->drawRect(r);
    }
    p->restore();
  }

  CaretPainter* caret_;
};

}  // namespace

const WidgetColors& widget_colors() { return current; }

void apply_widget_colors(QApplication& app, const WidgetColors& colors) {
  current = colors;
  // Once the style is in place a change of colours needs just the repaint below; a second wrapper
  // would add another caret filter.
  if (!dynamic_cast<WidgetStyle*>(app.style())) {
    QApplication::setStyle(new WidgetStyle());  // wraps the platform's style; the application owns it
  }
  for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

}  // namespace parvisel::ui
