/*
 * Turns Qt key presses into named actions and key handler calls along the focus path, the elements
 * from the root down to the focused one. A press becomes a KeyDownEvent, its keystroke selects the
 * bindings active on that path, and their actions are tried before the raw key handlers, both from
 * the innermost element outwards. Focus is kept as an id in the window's focus state, not as a
 * pointer, so it carries over when the tree is replaced; the path is looked up afresh for each
 * dispatch.
 */
#include "desktop/ui/focus.hpp"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>

#include "desktop/ui/window.hpp"

namespace parvisel::ui {

namespace {

// Counts from 1, without a lock.
std::uint64_t next_focus_id() {
  static std::uint64_t next = 0;
  return ++next;
}

// Depth-first search that leaves path holding root to match on success and as it was on failure. A
// hidden element ends the search below it, so nothing inside it can be found as focused.
bool find_focused(const Element& e, std::uint64_t id, std::vector<const Element*>& path) {
  if (e.style().hidden) return false;
  path.push_back(&e);
  if (const Attachments* a = e.attachments(); a && a->focus == id) return true;
  for (const auto& c : e.kids()) {
    if (find_focused(c, id, path)) return true;
  }
  path.pop_back();
  return false;
}

// How deep on the path (1 = root) the context sits; 0 when it is not on the path.
std::size_t context_depth(const std::vector<const Element*>& path, const std::string& context) {
  // Searched from the inner end, so a context that occurs twice counts at its deepest: at indexes
  // 1 and 3 it gives 4.
  for (std::size_t k = path.size(); k-- > 0;) {
    const Attachments* a = path[k]->attachments();
    if (a && a->key_context == context) return k + 1;
  }
  return 0;
}

// The bindings for a keystroke that are active on the path, innermost context first.
std::vector<const KeyBinding*> active(const FocusState& focus, const std::vector<const Element*>& path,
                                      const std::string& keystroke) {
  std::vector<std::pair<std::size_t, const KeyBinding*>> found;
  for (const auto& b : focus.bindings) {
    if (b.keystroke != keystroke) continue;
    // A binding without a context is active everywhere, at depth 0, and so sorts behind every
    // binding that names one.
    std::size_t depth = b.context.empty() ? 0 : context_depth(path, b.context);
    if (!b.context.empty() && depth == 0) continue;
    found.emplace_back(depth, &b);
  }
  // Stable, so bindings of equal depth keep their order in focus.bindings.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const KeyBinding*> out;
  for (const auto& [depth, b] : found) out.push_back(b);
  return out;
}

std::string key_name(int key, const QString& text) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return "enter";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return "tab";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_Insert: return "insert";
    case Qt::Key_Space: return "space";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    default: break;
  }
  // Qt numbers the function keys in sequence: Key_F5 is Key_F1 + 4, which gives "f5".
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  // Qt's letter codes are the upper-case ASCII ones, so Key_K (0x4b) becomes "k".
  if (key > 0x20 && key < 0x7f) return std::string(1, static_cast<char>(QChar::toLower(static_cast<char32_t>(key))));
  if (!text.isEmpty() && text.front().isPrint()) return text.toLower().toStdString();
  return {};
}

}  // namespace

std::vector<KeyBinding> default_bindings() { return {{"escape", "escape", ""}, {"ctrl-c", "copy", "TextView"}}; }

FocusHandle::FocusHandle(Window& window) : window_(&window), id_(next_focus_id()) {}

void FocusHandle::focus() const {
  if (!window_) return;
  window_->focus_state().focused = id_;
  // Keyboard focus is requested only if another widget, or none, has it; moving between elements
  // of one window needs just the new id.
  if (QWidget* w = QApplication::focusWidget(); w != window_.data()) window_->setFocus(Qt::OtherFocusReason);
  window_->refresh();
}

bool FocusHandle::is_focused() const { return window_ && window_->focus_state().focused == id_; }

// True for the focused element's own handle and for that of each element around it.
bool FocusHandle::within_focus() const {
  if (!window_) return false;
  for (const Element* e : focus_path(window_->tree(), window_->focus_state().focused)) {
    if (const Attachments* a = e->attachments(); a && a->focus == id_) return true;
  }
  return false;
}

// Never empty: with no focus, or with a focused id that is absent or hidden, the path is the root
// alone, so the root's actions and key handlers still work.
std::vector<const Element*> focus_path(const Element& root, std::optional<std::uint64_t> focused) {
  std::vector<const Element*> path;
  if (focused && find_focused(root, *focused, path)) return path;
  return {&root};
}

KeyDownEvent key_event_of(int key, Qt::KeyboardModifiers m, const QString& text) {
  KeyDownEvent out;
  out.key = key_name(key, text);
  out.modifiers = {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::AltModifier),
                   m.testFlag(Qt::MetaModifier)};
  // Shift is part of a symbol ("+" is shift-= on many layouts): "ctrl-+" names it on every layout.
  if (key > 0x20 && key < 0x7f && !QChar::isLetterOrNumber(static_cast<char32_t>(key))) out.modifiers.shift = false;
  // key_name calls Backtab "tab" as well, so shift has to be set here for the keystroke to read
  // "shift-tab".
  if (key == Qt::Key_Backtab) out.modifiers.shift = true;
  // One unprintable character leaves the text empty: Ctrl+C may arrive with the control character
  // 0x03, which types nothing.
  for (QChar c : text) {
    if (!c.isPrint()) return out;
  }
  out.text = text.toStdString();
  return out;
}

Element&& Element::track_focus(const FocusHandle& handle) && {
  attach().focus = handle.id();
  return std::move(*this);
}

Element&& Element::key_context(std::string name) && {
  attach().key_context = std::move(name);
  return std::move(*this);
}

Element&& Element::on_action(std::string name, std::function<void()> f) && {
  attach().actions.emplace_back(std::move(name), std::move(f));
  return std::move(*this);
}

Element&& Element::on_key_down(Handler<KeyDownEvent> f) && {
  attach().key_down.push_back(std::move(f));
  return std::move(*this);
}

Attachments& Element::attach() {
  if (!attachments_) attachments_ = std::make_shared<Attachments>();
  return *attachments_;
}

bool Window::dispatch_action(std::string_view name) {
  const auto path = focus_path(tree_, focus_.focused);
  for (std::size_t k = path.size(); k-- > 0;) {
    const Attachments* a = path[k]->attachments();
    if (!a) continue;
    for (const auto& [action, f] : a->actions) {
      if (action == name && f) {
        // The handler may rebuild the frame; it is copied so the tree it came from may go.
        auto run = f;
        // Return straight after the call: path and a point into a tree that the handler may have
        // replaced.
        run();
        return true;
      }
    }
  }
  return false;
}

// Tells whether a binding is active for the key, without running it; whether an element on the
// path handles its action is not checked.
bool Window::binds(const KeyDownEvent& key) const {
  if (key.key.empty()) return false;
  return !active(focus_, focus_path(tree_, focus_.focused), key.keystroke()).empty();
}

bool Window::dispatch_key(const KeyDownEvent& key, bool bindings_only) {
  if (key.key.empty()) return false;  // a modifier alone
  std::vector<std::string> actions;
  for (const KeyBinding* b : active(focus_, focus_path(tree_, focus_.focused), key.keystroke())) {
    actions.push_back(b->action);
  }
  // An action that no element on the path handles falls through to the next binding further out,
  // and after the last one to the key handlers.
  for (const auto& action : actions) {
    if (dispatch_action(action)) return true;
  }
  if (bindings_only) return false;
  const auto path = focus_path(tree_, focus_.focused);
  const std::size_t frame = frames_;
  // The path points into tree_, so the climb ends as soon as a handler has caused frames_ to
  // change.
  for (std::size_t k = path.size(); k-- > 0 && frames_ == frame;) {
    const Attachments* a = path[k]->attachments();
    if (!a || a->key_down.empty()) continue;
    EventContext cx(this, path[k]->laid.rect);
    for (const auto& f : a->key_down) f(key, cx);
    // Stopping keeps the key from the elements further out, but the other handlers of this same
    // element have already run.
    if (cx.stopped()) return true;
  }
  return false;
}

void Window::keyPressEvent(QKeyEvent* event) {
  if (dispatch_key(key_event_of(event->key(), event->modifiers(), event->text()))) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool Window::event(QEvent* event) {
  // Qt spends Tab on moving its focus to the next child widget before any key handler sees it; a
  // focused element that takes Tab itself (a page being typed into) gets it first.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      if (dispatch_key(key_event_of(key->key(), key->modifiers(), key->text()))) {
        key->accept();
        return true;
      }
      // Then as Qt would, without handing the key to the handlers a second time.
      if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // Shift+Tab can come as Backtab or as Tab with shift held; both move backwards.
        const bool back = key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
        if (focusNextPrevChild(!back)) return true;
      }
      // No widget took the focus. Ignoring the event lets Qt offer it to the parent, while
      // returning true skips QWidget::event, which would call keyPressEvent and dispatch the key
      // again.
      key->ignore();
      return true;
    }
  }
  return QWidget::event(event);
}

}  // namespace parvisel::ui
