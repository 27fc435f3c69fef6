/*
 * Keeps a real QLineEdit in step with the element that stands for it. text_input puts a
 * HostedInput into the tree; after layout, place_inputs walks that tree, copies the props into the
 * InputCore, and moves, masks, styles and shows the widget, then hides the hosted inputs that
 * ended up with nothing to show. Key, paste and edit handlers read their callbacks from the core,
 * so they use those of the last walk that found the input.
 */
#include "desktop/ui/text_input.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QRegion>

#include <cmath>
#include <unordered_set>
#include <vector>

#include "desktop/ui/clip.hpp"
#include "desktop/ui/layout.hpp"
#include "desktop/ui/window.hpp"

namespace parvisel::ui {

namespace {

class TextInput;

}  // namespace

QAction* paste_action(QMenu& menu);

// Shared by the Input handle, the HostedInputs in a tree and pending text changes, so it can
// outlive both the window and the widget. The QPointers turn null when their object is destroyed
// and are tested before use.
struct InputCore {
  InputCore(Window& window) : window(&window), focus(window) {}
  QPointer<Window> window;
  FocusHandle focus;
  QPointer<TextInput> widget;
  InputProps props;  // from the last frame that showed the input
};

namespace {

class TextInput final : public QLineEdit {
 public:
  // Holds the core by reference, which works because ~Input deletes the widget before its own
  // shared_ptr lets go of the core.
  TextInput(Window& window, InputCore& core) : QLineEdit(&window), core_(core) {
    setAcceptDrops(false);  // files dropped here go to the window's handlers
    setAutoFillBackground(false);
    setContentsMargins(0, 0, 0, 0);
    setTextMargins(0, 0, 0, 0);
    hide();
    // textEdited fires for the user's edits but not for setText. The callback is copied before the
    // call, so replacing the props meanwhile cannot destroy the function that is running.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
      if (auto f = core_.props.on_change) f(text.toStdString());
    });
  }

  // Offers the data to on_paste first and inserts text only if that declines. QLineEdit::paste
  // reads just the ordinary clipboard, so the selection is inserted by hand, with its own
  // read-only check.
  void paste_from(QClipboard::Mode mode) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (const QMimeData* mime = clipboard->mimeData(mode)) {
      if (auto f = core_.props.on_paste; f && f(*mime)) return;
    }
    if (mode == QClipboard::Clipboard) {
      paste();
    } else if (!isReadOnly()) {
      insert(clipboard->text(mode));
    }
  }

 protected:
  bool event(QEvent* e) override {
    // A keystroke the application binds is left to it: no Emacs-style Ctrl+K inside the input.
    if (e->type() == QEvent::ShortcutOverride && core_.window) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (core_.window->binds(key_event_of(k->key(), k->modifiers(), k->text()))) {
        // Returning here keeps QLineEdit from accepting the override for its own editing keys,
        // which would stop the shortcut.
        e->ignore();
        return true;
      }
    }
    return QLineEdit::event(e);
  }

  void keyPressEvent(QKeyEvent* e) override {
    // The window's bindings come first, then Enter, then paste; only what is left reaches
    // QLineEdit as typing or editing.
    if (core_.window && core_.window->dispatch_key(key_event_of(e->key(), e->modifiers(), e->text()), true)) {
      e->accept();
      return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      EnterEvent enter{e->modifiers().testFlag(Qt::ControlModifier), e->modifiers().testFlag(Qt::ShiftModifier)};
      if (auto f = core_.props.on_enter) f(enter);
      e->accept();
      return;
    }
    // Taken before the base class, which would paste directly and bypass on_paste.
    if (e->matches(QKeySequence::Paste)) {
      paste_from(QClipboard::Clipboard);
      e->accept();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
        rect().contains(e->position().toPoint())) {
      paste_from(QClipboard::Selection);
      e->accept();
      return;
    }
    QLineEdit::mouseReleaseEvent(e);
  }

  void contextMenuEvent(QContextMenuEvent* e) override {
    QMenu* menu = createStandardContextMenu();
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (QAction* paste = paste_action(*menu)) {
      // Drops the standard link to paste(), so the item goes through paste_from instead.
      paste->disconnect();
      connect(paste, &QAction::triggered, this, [this] { paste_from(QClipboard::Clipboard); });
      // An image on the clipboard is something to paste too when the view takes it.
      const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
      if (!isReadOnly() && core_.props.on_paste && mime && !mime->formats().isEmpty()) paste->setEnabled(true);
    }
    menu->popup(e->globalPos());  // never exec: no nested event loop
  }

  void focusInEvent(QFocusEvent* e) override {
    // Focus gained by a click or by Tab is noted here too, so the window's focus state names the
    // same input as Qt.
    if (core_.window) core_.window->focus_state().focused = core_.focus.id();
    QLineEdit::focusInEvent(e);
  }

 private:
  InputCore& core_;
};

}  // namespace

// Matches the label by prefix because Qt may append the shortcut's text to it. Returns null when
// the menu has no such item.
QAction* paste_action(QMenu& menu) {
  const QString label = QLineEdit::tr("&Paste");
  for (QAction* action : menu.actions()) {
    if (action->objectName() == QStringLiteral("edit-paste") || action->text().startsWith(label)) return action;
  }
  return nullptr;
}

namespace {

constexpr int kFramedTextInset = 4;

// An input met in the walk, with its text look and colour already inherited. The raw pointer is
// good only while the tree lives.
struct Found {
  const HostedInput* hosted;
  QRectF rect;
  QRectF visible;
  std::size_t order;
  TextLook look;
  QColor color;
};

struct Cover {
  QRectF rect;
  std::size_t order;
};

// Numbers elements parent first and siblings in order, so a higher number is painted later. Hidden
// or practically transparent elements are skipped with all their children.
struct Walk {
  std::vector<Found> inputs;
  std::vector<Cover> covers;
  std::size_t order = 0;

  void run(const Element& e, QRectF clip, const TextLook& inherited, QColor color) {
    const Style& st = e.style();
    if (st.hidden || st.opacity <= 0.001f) return;
    const TextLook look = inherited.with(st.text);
    if (st.text.color) color = *st.text.color;
    const std::size_t here = ++order;
    const QRectF& r = e.laid.rect;
    if (const Attachments* a = e.attachments(); a && a->input) {
      // Painted elements count as covers only once an input has been found, since anything earlier
      // lies beneath every input.
      inputs.push_back({a->input.get(), r, r.intersected(clip), here, look, color});
    } else if (!inputs.empty() && paints(e)) {
      QRectF shown = r.intersected(clip);
      if (!shown.isEmpty()) covers.push_back({shown, here});
    }
    if (e.kids().empty()) return;
    // The narrower clip applies to the children alone. When nothing is left of it, the inputs
    // inside are never collected and so get hidden.
    if (clips(st)) {
      clip = clip_inside(e, clip);
      if (clip.isEmpty()) return;
    }
    for (const auto& c : e.kids()) run(c, clip, look, color);
  }
};

QRect device_rect(const QRectF& r) {
  const int left = static_cast<int>(std::lround(r.left())), top = static_cast<int>(std::lround(r.top()));
  const int right = static_cast<int>(std::lround(r.right())), bottom = static_cast<int>(std::lround(r.bottom()));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Calls each setter only when its value differs, so a frame that changes nothing leaves the widget
// alone.
void dress(TextInput& w, const Found& f) {
  const InputProps& props = f.hosted->props;
  const QFont font = f.look.font();
  if (w.font() != font) w.setFont(font);
  QPalette pal = w.palette();
  QColor placeholder = props.placeholder_color.value_or(
      QColor(f.color.red(), f.color.green(), f.color.blue(), f.color.alpha() / 2));
  if (pal.color(QPalette::Text) != f.color || pal.color(QPalette::PlaceholderText) != placeholder ||
      pal.color(QPalette::Base) != Qt::transparent) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      pal.setColor(group, QPalette::Text, f.color);
      pal.setColor(group, QPalette::PlaceholderText, placeholder);
      pal.setColor(group, QPalette::Base, Qt::transparent);
    }
    w.setPalette(pal);
  }
  if (w.hasFrame() == props.frameless) w.setFrame(!props.frameless);
  const int inset = props.frameless ? 0 : kFramedTextInset;  // text clear of the frame's line
  if (w.textMargins() != QMargins(inset, 0, inset, 0)) w.setTextMargins(inset, 0, inset, 0);
  const QString hint = QString::fromStdString(props.placeholder);
  if (w.placeholderText() != hint) w.setPlaceholderText(hint);
  Qt::Alignment align = f.look.align == TextAlign::Center  ? Qt::AlignHCenter
                        : f.look.align == TextAlign::Right ? Qt::AlignRight
                                                           : Qt::AlignLeft;
  if (w.alignment() != (align | Qt::AlignVCenter)) w.setAlignment(align | Qt::AlignVCenter);
}

}  // namespace

Input::Input(Window& window) : core_(std::make_shared<InputCore>(window)) {
  core_->widget = new TextInput(window, *core_);
}

// The pointer is null if the window has already deleted its child, and deleting null does nothing.
Input::~Input() { delete core_->widget.data(); }

const FocusHandle& Input::focus_handle() const { return core_->focus; }

void Input::focus() const {
  // The id is stored as well because a hidden widget cannot take focus yet; place_inputs finds it
  // there when it shows the widget.
  if (core_->window) core_->window->focus_state().focused = core_->focus.id();
  if (core_->widget) core_->widget->setFocus(Qt::OtherFocusReason);
}

std::string Input::text() const { return core_->widget ? core_->widget->text().toStdString() : std::string(); }

QLineEdit* Input::widget() const { return core_->widget.data(); }

void set_input_text(const Input& input, std::string text) {
  const auto& core = input.core();
  // Captures the shared core, not the Input, so the change can still run after the handle is gone;
  // the widget is then null and nothing happens.
  auto apply = [core, text = std::move(text)] {
    if (core->widget) core->widget->setText(QString::fromStdString(text));
  };
  if (core->window) {
    core->window->after_frame(std::move(apply));
  } else {
    apply();
  }
}

void clear_input(const Input& input) { set_input_text(input, {}); }

Element text_input(const Input& input, InputProps props) {
  // The minimum height is 22.5 px, 1.5 times the 15 px root size.
  Element e = canvas({}).min_h(rem(1.5)).cursor(Cursor::Text).track_focus(input.focus_handle());
  e.attach().input = std::make_shared<const HostedInput>(HostedInput{input.core(), std::move(props)});
  return e;
}

void place_inputs(Window& window, const Element& root, const TextLook& base, QColor text_color) {
  Walk walk;
  // The starting clip is so large that it cuts nothing; boxes that clip narrow it on the way down.
  walk.run(root, QRectF(-1e7, -1e7, 2e7, 2e7), base, text_color);
  std::unordered_set<const QObject*> shown;
  for (const Found& f : walk.inputs) {
    InputCore& core = *f.hosted->core;
    TextInput* w = core.widget.data();
    if (!w || w->parent() != &window) continue;
    core.props = f.hosted->props;
    const QRect geometry = device_rect(f.rect);
    QRegion region(device_rect(f.visible));
    for (const Cover& c : walk.covers) {
      if (c.order > f.order && c.rect.intersects(f.visible)) region -= device_rect(c.rect);
    }
    region &= geometry;
    // Fully clipped or covered: left out of shown, so the last loop hides it.
    if (region.isEmpty()) continue;
    dress(*w, f);
    if (w->geometry() != geometry) w->setGeometry(geometry);
    // A mask is in the widget's own coordinates. For an input at (100, 50) sized 200 by 24, with
    // its right half covered, the mask is (0, 0) sized 100 by 24.
    const QRegion mask = region.translated(-geometry.topLeft());
    if (mask == QRegion(QRect(QPoint(0, 0), geometry.size()))) {
      if (!w->mask().isEmpty()) w->clearMask();
    } else if (w->mask() != mask) {
      w->setMask(mask);
    }
    if (!w->isVisible()) {
      w->show();
      // Focus asked for before the input was on screen (opened and focused in one step). In a window
      // that is not active this only names the input that takes focus when it is.
      if (window.focus_state().focused == core.focus.id()) w->setFocus(Qt::OtherFocusReason);
    }
    shown.insert(w);
  }
  // TextInput has no Q_OBJECT, so findChildren can only look for QLineEdit; the cast leaves the
  // window's other line edits untouched.
  for (QLineEdit* w : window.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
    if (dynamic_cast<TextInput*>(w) && !shown.contains(w) && w->isVisible()) w->hide();
  }
}

}  // namespace parvisel::ui
