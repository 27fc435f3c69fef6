#include "desktop/ui/text_view.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <utility>

#include "desktop/ui/text_layout.hpp"
#include "desktop/ui/window.hpp"

namespace parvisel::ui {

struct SelectionCore {
  explicit SelectionCore(Window& w) : window(&w), focus(w) {}
  QPointer<Window> window;
  FocusHandle focus;
  std::string view;  // element id
  QString text;      // the view's text when the selection began
  int anchor = 0;
  int cursor = 0;    // UTF-16 positions in text
  bool dragging = false;

  QString selected() const {
    const int a = std::clamp(std::min(anchor, cursor), 0, static_cast<int>(text.size()));
    const int b = std::clamp(std::max(anchor, cursor), 0, static_cast<int>(text.size()));
    return text.mid(a, b - a);
  }
};

namespace {

// The laid-out text of a view in the window's last tree.
const Element* text_of(const Window* window, const std::string& id) {
  if (!window) return nullptr;
  const Element* view = find(window->tree(), id);
  if (!view || view->kids().size() < 2) return nullptr;
  const Element* body = &view->kids()[1];
  return body->laid.text ? body : nullptr;
}

QPointF text_origin(const Element& body) {
  const Style& st = body.style();
  const float w = static_cast<float>(body.laid.rect.width());
  return body.laid.rect.topLeft() + QPointF(st.border_width.left + st.padding.left.resolve_or(w, 0),
                                            st.border_width.top + st.padding.top.resolve_or(w, 0));
}

// The text position under a window point, clamped to the view's lines.
int position_at(const Window* window, const std::string& id, QPointF point) {
  const Element* body = text_of(window, id);
  if (!body) return 0;
  const QTextLayout& layout = body->laid.text->layout;
  const QPointF local = point - text_origin(*body);
  const int lines = layout.lineCount();
  if (lines == 0) return 0;
  if (local.y() < layout.lineAt(0).y()) return 0;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.lineAt(i);
    if (local.y() < line.y() + line.height()) return line.xToCursor(local.x());
  }
  QTextLine last = layout.lineAt(lines - 1);
  return last.textStart() + last.textLength();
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
    const int from = std::max(a, line.textStart()), to = std::min(b, line.textStart() + line.textLength());
    if (from >= to) continue;
    const qreal x1 = line.cursorToX(from), x2 = line.cursorToX(to);
    p.fillRect(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height()), color);
  }
}

}  // namespace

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

bool TextSelection::copy() const {
  const QString text = core_->selected();
  if (text.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(text);
  return true;
}

Element text_view(const TextSelection& selection, std::string id, std::string content, QColor selection_color) {
  auto core = selection.core();
  QString whole = QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size()));
  Element view = div().id(id).relative().cursor(Cursor::Text).track_focus(core->focus).key_context("TextView");
  return std::move(view)
      .on_action("copy", [selection = TextSelection(selection)] { (void)selection.copy(); })
      .on_mouse_down(MouseButton::Left,
                     [core, id, whole](const MouseDownEvent& e, EventContext& cx) {
                       core->view = id;
                       core->text = whole;
                       core->anchor = core->cursor = position_at(cx.window(), id, e.position);
                       core->dragging = true;
                       core->focus.focus();
                       cx.refresh();
                     })
      .on_mouse_move([core, id](const MouseMoveEvent& e, EventContext& cx) {
        if (!core->dragging || core->view != id) return;
        if (!e.left_pressed) {
          core->dragging = false;
          return;
        }
        core->cursor = position_at(cx.window(), id, e.position);
        cx.refresh();
      })
      .on_mouse_up(MouseButton::Left, [core](const MouseUpEvent&, EventContext&) { core->dragging = false; })
      .child(canvas({}, [core, id, selection_color](QPainter& p, const QRectF&) {
               paint_selection(*core, id, selection_color, p);
             }).cover_parent())
      .child(text(std::move(content)));
}

}  // namespace parvisel::ui
