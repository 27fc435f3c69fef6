/*
 * Draws plain text that the mouse can select and that can be copied to the clipboard. One shared
 * core per window holds the view id, the text and two UTF-16 positions, and every handler and
 * paint callback works on it. A press first passes the core's window filter, which drops the old
 * selection, and then the view's own handler, which starts a new one; moves and the release come
 * back through the filter. Positions and highlight boxes are read from the layout in the window's
 * last tree, so nothing is stored about geometry.
 */
#include "desktop/ui/text_view.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLine>

#include <algorithm>
#include <optional>
#include <utility>

#include "desktop/ui/text_input.hpp"
#include "desktop/ui/text_layout.hpp"
#include "desktop/ui/window.hpp"

namespace parvisel::ui {

struct SelectionCore : QObject {
  explicit SelectionCore(Window& w) : window(&w), watched_window(&w), focus(w) { w.installEventFilter(this); }
  // The QPointers read null once their objects are destroyed, so filters are removed only from
  // objects that still exist.
  ~SelectionCore() override {
    if (window) window->removeEventFilter(this);
    if (typing) typing->removeEventFilter(this);
  }
  // Watches the window's pointer: a press anywhere ends the old selection before a text view under it
  // may start a new one, and a drag goes on past the view's edges until the button is released. Watches
  // the typing input's Ctrl+C too.
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool copy() const;
  QPointer<Window> window;
  // Compared as a plain object: events reach the filter while the window is already half destroyed.
  const QObject* watched_window;
  FocusHandle focus;
  QPointer<QLineEdit> typing;
  const QObject* watched_typing = nullptr;  // as watched_window
  std::optional<FocusHandle> typing_focus;
  bool hand_back = false;  // a press in a view ends by giving the keyboard to the typing input
  std::string view;  // element id
  // Kept here so that copying works from the same string the positions were measured in, even if
  // the view's content changes later.
  QString text;      // the view's text when the selection began
  int anchor = 0;
  int cursor = 0;    // UTF-16 positions in text
  bool dragging = false;

  QString selected() const {
    // The ends may be in either order, since a drag can run backwards: anchor 9 and cursor 4 give
    // the five units from 4 up to 9.
    const int a = std::clamp(std::min(anchor, cursor), 0, static_cast<int>(text.size()));
    const int b = std::clamp(std::max(anchor, cursor), 0, static_cast<int>(text.size()));
    return text.mid(a, b - a);
  }
};

namespace {

int position_at(const Window* window, const std::string& id, QPointF point,
                QTextLine::CursorPosition mode = QTextLine::CursorBetweenCharacters);

}  // namespace

bool SelectionCore::copy() const {
  const QString text = selected();
  if (text.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(text);
  return true;
}

bool SelectionCore::eventFilter(QObject* watched, QEvent* event) {
  if (watched != watched_window) {
    // The typing input's own selection, when it has one, is what its Ctrl+C copies.
    if (event->type() == QEvent::KeyPress && watched == watched_typing && typing &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy) && !typing->hasSelectedText()) {
      // True consumes the key press once something was copied; with nothing selected here it is
      // false and the input handles the key itself.
      return copy();
    }
    return false;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // Cleared on every left press, so only a press that then reaches a view's handler, which
      // sets it again, moves the keyboard on release.
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) hand_back = false;
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !view.empty()) {
        view.clear();
        // Equal ends are what make the selection empty; the stale text can stay because selected()
        // then yields nothing.
        anchor = cursor = 0;
        dragging = false;
        if (window) window->update();
      }
      break;
    case QEvent::MouseMove:
      if (dragging && window) {
        auto* move = static_cast<QMouseEvent*>(event);
        // The button is already up, so its release was not seen here; the drag ends instead of
        // following a free pointer.
        if (!move->buttons().testFlag(Qt::LeftButton)) {
          dragging = false;
        } else if (int at = position_at(window, view, move->position()); at != cursor) {
          cursor = at;
          window->update();
        }
      }
      break;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        dragging = false;
        // The exchange resets the flag even when the other conditions fail, so one press hands the
        // keyboard over at most once.
        if (std::exchange(hand_back, false) && typing && typing->isVisible() && typing_focus && window) {
          // The window's own focus record and Qt's widget focus are both set, so that they name
          // the same input.
          window->focus_state().focused = typing_focus->id();
          typing->setFocus(Qt::OtherFocusReason);
        }
      }
      break;
    default: break;
  }
  return false;
}

namespace {

// The laid-out text of a view in the window's last tree.
const Element* text_of(const Window* window, const std::string& id) {
  if (!window) return nullptr;
  const Element* view = find(window->tree(), id);
  // Relies on the child order built in text_view: the selection canvas is child 0 and the text is
  // child 1.
  if (!view || view->kids().size() < 2) return nullptr;
  const Element* body = &view->kids()[1];
  return body->laid.text ? body : nullptr;
}

// Top left of the content box in window coordinates, which line positions are relative to. Both
// paddings resolve against the box's width, the top one included.
QPointF text_origin(const Element& body) {
  const Style& st = body.style();
  const float w = static_cast<float>(body.laid.rect.width());
  return body.laid.rect.topLeft() + QPointF(st.border_width.left + st.padding.left.resolve_or(w, 0),
                                            st.border_width.top + st.padding.top.resolve_or(w, 0));
}

// The text position under a window point, clamped to the view's lines: between characters (for a
// drag) or of the character under the point (for a word).
int position_at(const Window* window, const std::string& id, QPointF point, QTextLine::CursorPosition mode) {
  const Element* body = text_of(window, id);
  if (!body) return 0;
  const QTextLayout& layout = body->laid.text->layout;
  const QPointF local = point - text_origin(*body);
  const int lines = layout.lineCount();
  if (lines == 0) return 0;
  if (local.y() < layout.lineAt(0).y()) return 0;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.lineAt(i);
    // The first line whose bottom lies below the point wins, so a point in a gap between lines
    // counts for the lower one.
    if (local.y() < line.y() + line.height()) return line.xToCursor(local.x(), mode);
  }
  // Below all lines the position is the end of the last one, so dragging down past the view
  // selects to the end.
  QTextLine last = layout.lineAt(lines - 1);
  return last.textStart() + last.textLength();
}

// The word (or the run of spaces or punctuation) at a position.
std::pair<int, int> word_around(const QString& text, int at) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
  finder.setPosition(std::clamp(at, 0, static_cast<int>(text.size())));
  int from = finder.isAtBoundary() ? finder.position() : static_cast<int>(finder.toPreviousBoundary());
  finder.setPosition(std::clamp(at, 0, static_cast<int>(text.size())));
  int to = static_cast<int>(finder.toNextBoundary());
  if (from < 0) from = 0;
  if (to < 0) to = static_cast<int>(text.size());
  return {from, to};
}

void paint_selection(const SelectionCore& core, const std::string& id, QColor color, QPainter& p) {
  if (core.view != id || core.anchor == core.cursor) return;
  const Element* body = text_of(core.window.data(), id);
  if (!body) return;
  const QTextLayout& layout = body->laid.text->layout;
  const QPointF origin = text_origin(*body);
  const int a = std::min(core.anchor, core.cursor), b = std::max(core.anchor, core.cursor);
  for (int i = 0; i < layout.lineCount(); ++i) {
    QTextLine line = layout.lineAt(i);
    // The part of the selection on this line: for 5 to 14 and a line covering 10 to 18, it is 10
    // to 14. Lines outside the selection come out empty and are skipped.
    const int from = std::max(a, line.textStart()), to = std::min(b, line.textStart() + line.textLength());
    if (from >= to) continue;
    // In right-to-left text the later position lies further left, hence the minimum and the
    // absolute width.
    const qreal x1 = line.cursorToX(from), x2 = line.cursorToX(to);
    p.fillRect(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height()), color);
  }
}

}  // namespace

// Copies of a TextSelection share this core, so handlers that captured one see the current
// selection.
TextSelection::TextSelection(Window& window) : core_(std::make_shared<SelectionCore>(window)) {}

const FocusHandle& TextSelection::focus_handle() const { return core_->focus; }

std::string TextSelection::view() const { return core_->view; }

std::string TextSelection::selected() const { return core_->selected().toStdString(); }

void TextSelection::clear() {
  core_->view.clear();
  core_->text.clear();
  core_->anchor = core_->cursor = 0;
  core_->dragging = false;
  if (core_->window) core_->window->refresh();
}

bool TextSelection::copy() const { return core_->copy(); }

void TextSelection::return_keys_to(const Input& input) {
  // The filter must leave the old input before the pointer to it is overwritten, or that input
  // would keep sending its events here.
  if (core_->typing) core_->typing->removeEventFilter(core_.get());
  core_->typing = input.widget();
  core_->watched_typing = core_->typing.data();
  core_->typing_focus = input.focus_handle();
  if (core_->typing) core_->typing->installEventFilter(core_.get());
}

Element text_view(const TextSelection& selection, const std::string& id, std::string content, QColor selection_color) {
  const auto& core = selection.core();
  // Converted before content is moved into the text child at the end.
  QString whole = QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size()));
  Element view = div().id(id).relative().cursor(Cursor::Text).track_focus(core->focus).key_context("TextView");
  return std::move(view)
      .on_action("copy", [selection = TextSelection(selection)] { (void)selection.copy(); })
      .on_mouse_down(MouseButton::Left,
                     [core, id, whole](const MouseDownEvent& e, EventContext& cx) {
                       core->view = id;
                       core->text = whole;
                       const int at = position_at(cx.window(), id, e.position);
                       core->anchor = core->cursor = at;
                       if (e.click_count == 2) {
                         // Asks for the character under the pointer: rounding to the nearest gap
                         // could land past a word's last letter and pick what follows it.
                         auto [from, to] = word_around(
                             whole, position_at(cx.window(), id, e.position, QTextLine::CursorOnCharacter));
                         core->anchor = from;
                         core->cursor = to;
                       } else if (e.click_count >= 3) {
                         core->anchor = 0;
                         core->cursor = static_cast<int>(whole.size());
                       }
                       // Only a single click starts a drag; after a double or triple click, small
                       // pointer moves must not shrink the word or the whole text selected.
                       core->dragging = e.click_count == 1;
                       core->hand_back = core->typing != nullptr;
                       // Focus brings the view's key context into play, so the "copy" action can
                       // reach it while the button is held, or longer when no input takes the
                       // keyboard back.
                       core->focus.focus();
                       cx.refresh();
                     })
      .child(canvas({}, [core, id, selection_color](QPainter& p,
                                                    const QRectF&) { paint_selection(*core, id, selection_color, p); })
                 .cover_parent())
      .child(text(std::move(content)));
}

}  // namespace parvisel::ui
