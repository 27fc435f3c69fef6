/*
 * Turns the element tree made by a render callback into pixels, and Qt's input events into calls
 * of the tree's handlers. refresh() queues a frame; frame_now() builds, lays out and runs the
 * bounds hooks, repeating while they ask for it, then stores the tree and brings hover, inputs and
 * deferred tasks up to date. Input is hit-tested against the stored tree and passed from the
 * innermost element outwards. A frame replaces that tree, so element pointers do not outlive it:
 * loops over a path watch frames_, and a press is carried across frames by identities made from
 * ids and child indexes.
 */
#include "desktop/ui/window.hpp"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "desktop/ui/appearance.hpp"
#include "desktop/ui/clip.hpp"
#include "desktop/ui/images.hpp"
#include "desktop/ui/paint.hpp"
#include "desktop/ui/text_input.hpp"

namespace parvisel::ui {

namespace {

// Frames come this often while an animation runs.
constexpr int kAnimationFrameMs = 16;
// Build and layout passes one frame may take when bounds hooks ask for more.
constexpr int kMaxPasses = 4;
// Pixels a wheel line stands for where no text line is known (a touchpad's pixels counted in lines).
constexpr float kWheelLinePx = 20.0f;

// Fills path from the innermost element outwards. Later children are tried first, and the first
// one hit ends the search. A child may reach outside its parent's rectangle, so the path can hold
// elements that do not contain the point themselves; that is why callers test laid.rect again. A
// clipping parent lets its children be hit just inside its padding box.
bool hit(const Element& e, QPointF p, std::vector<const Element*>& path) {
  if (e.style().hidden || !e.laid.extent.contains(p)) return false;
  if (!clips(e.style()) || padding_box(e).contains(p)) {
    for (auto it = e.kids().rbegin(); it != e.kids().rend(); ++it) {
      if (hit(*it, p, path)) {
        path.push_back(&e);
        return true;
      }
    }
  }
  if (e.laid.rect.contains(p)) {
    path.push_back(&e);
    return true;
  }
  return false;
}

// Hidden subtrees are left out, so their ids have no bounds. When an id occurs twice, the one
// visited later wins.
void collect(const Element& e, std::map<std::string, QRectF, std::less<>>& bounds) {
  if (e.style().hidden) return;
  if (!e.id_text().empty()) bounds.insert_or_assign(e.id_text(), e.laid.rect);
  for (const auto& c : e.kids()) collect(c, bounds);
}

// clip: where e may show.
void run_hooks(const Element& e, const QRectF& clip) {
  if (e.style().hidden) return;
  if (e.prepaint()) e.prepaint()(e.laid.rect, clip);
  const QRectF inner = clip_inside(e, clip);
  // A child that covers the border box keeps the clip its parent was given, not the narrower one
  // inside the parent.
  for (const auto& c : e.kids()) run_hooks(c, c.style().cover_border_box ? clip : inner);
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::MetaModifier)};
}

std::optional<MouseButton> button_of(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    case Qt::MiddleButton: return MouseButton::Middle;
    default: return std::nullopt;
  }
}

Qt::CursorShape shape_of(Cursor c) {
  switch (c) {
    case Cursor::Pointer: return Qt::PointingHandCursor;
    case Cursor::Text: return Qt::IBeamCursor;
    case Cursor::ResizeColumn: return Qt::SplitHCursor;
    case Cursor::NotAllowed: return Qt::ForbiddenCursor;
    case Cursor::Default: break;
  }
  return Qt::ArrowCursor;
}

// Links that are not local files are dropped; an empty result makes the drag handlers leave the
// drag alone.
std::vector<std::string> local_paths(const QMimeData* mime) {
  std::vector<std::string> out;
  if (!mime || !mime->hasUrls()) return out;
  for (const auto& url : mime->urls()) {
    if (url.isLocalFile()) out.push_back(url.toLocalFile().toStdString());
  }
  return out;
}

}  // namespace

void EventContext::refresh() {
  if (window_) window_->refresh();
}

Window::Window(Render render, QWidget* parent) : QWidget(parent), render_(std::move(render)) {
  // Without tracking, Qt reports moves just while a button is down, and hover would not follow the
  // pointer.
  setMouseTracking(true);
  setAcceptDrops(true);
  image_store().on_ready([this] { refresh(); });
}

// The callback set in the constructor captures this, so an empty one takes its place before the
// window goes.
Window::~Window() { image_store().on_ready({}); }

// Calls made before the queued frame runs share that frame.
void Window::refresh() {
  if (frame_pending_) return;
  frame_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // A resize may have run the frame directly in the meantime; the flag is then down and this
    // timer has nothing left to do.
    if (frame_pending_) frame_now();
  });
}

void Window::frame_now() {
  frame_pending_ = false;
  in_frame_ = true;
  if (frame_start_) frame_start_();
  Element root;
  bool animating = false;
  for (int pass = 1;; ++pass) {
    relayout_ = false;
    animator_.begin_frame();
    {
      // The scope covers the build alone and closes before end_frame says whether an animation is
      // still running.
      FrameScope scope(animator_);
      root = render_ ? render_() : div();
    }
    animating = animator_.end_frame();
    ui::layout(root, QSizeF(width(), height()), scroll_, look_);
    bounds_.clear();
    collect(root, bounds_);
    run_hooks(root, QRectF(0, 0, width(), height()));
    // After the fourth pass the frame is shown as it stands, even if a hook asked again.
    if (!relayout_ || pass == kMaxPasses) break;
  }
  // Hooks still short of what they asked for (a list filling up from rows it guessed too tall) finish in
  // the next frame rather than waiting for an event.
  const bool unsettled = relayout_;
  // Until here tree_ is the previous frame's tree, so hit tests made by a hook still see the old
  // one, while bounds() already answers for the current pass.
  tree_ = std::move(root);
  built_ = true;
  // From here on, loops that hold a path into the old tree see that it is gone.
  ++frames_;
  if (press_) press_->path.clear();  // those elements are gone; their identities stay
  in_frame_ = false;
  // hovered_ still holds addresses from the old tree and must be rebuilt before the next paint;
  // the same goes for dragged_over_ below.
  update_hover(pointer_);
  if (drag_point_) {
    dragged_over_.clear();
    for (const Element* e : hit_path(*drag_point_)) {
      if (e->style().drag_over && e->laid.rect.contains(*drag_point_)) dragged_over_.insert(e);
    }
  }
  place_inputs(*this, tree_, look_, text_color_);
  // The tasks are moved out first because one of them may run another frame, which would add to or
  // clear the list being walked. in_frame_ is already down, so after_frame called from a task runs
  // at once.
  auto tasks = std::move(after_frame_);
  after_frame_.clear();
  for (auto& task : tasks) task();
  update();
  if (animating) schedule_animation_frame();
  if (unsettled) refresh();
}

void Window::after_frame(std::function<void()> f) {
  if (in_frame_) {
    after_frame_.push_back(std::move(f));
  } else {
    f();
  }
}

// During a frame this asks for another pass of the same frame; outside one it queues a new frame.
void Window::relayout() {
  if (in_frame_) {
    relayout_ = true;
  } else {
    refresh();
  }
}

WindowObservers& Window::observers() {
  if (!observers_) observers_ = new WindowObservers(window());
  return *observers_;
}

void Window::schedule_animation_frame() {
  // The flag keeps a single timer going, however many frames other causes add while it waits.
  if (animation_pending_) return;
  animation_pending_ = true;
  QTimer::singleShot(kAnimationFrameMs, this, [this] {
    animation_pending_ = false;
    refresh();
  });
}

std::optional<QRectF> Window::bounds(std::string_view id) const {
  auto it = bounds_.find(id);
  if (it == bounds_.end()) return std::nullopt;
  return it->second;
}

// Paints the tree of the last frame, hover and drag highlights included, without building a new
// one.
QImage Window::render_image(qreal ratio) {
  QImage image = canvas_image(size(), ratio);
  QPainter painter(&image);
  paint(painter, tree_, {text_color_, &hovered_, &dragged_over_, ratio});
  return image;
}

void Window::paintEvent(QPaintEvent*) {
  // Nothing is drawn before the first frame; that frame ends with update(), which brings the paint
  // back.
  if (!built_) {
    refresh();
    return;
  }
  QPainter painter(this);
  paint(painter, tree_, {text_color_, &hovered_, &dragged_over_, devicePixelRatioF()});
}

// Runs at once, not queued, so that the next paint finds a tree laid out for the new size.
void Window::resizeEvent(QResizeEvent*) { frame_now(); }

Window::Path Window::hit_path(QPointF point) const {
  Path path;
  if (built_) hit(tree_, point, path);
  std::reverse(path.begin(), path.end());
  return path;
}

template <class Fn>
void Window::bubble(const Path& path, QPointF pos, Fn&& handle) {
  // A handler may run a frame, which leaves the rest of the path dangling; the loop compares the
  // counter before it touches the next element.
  const std::size_t frame = frames_;
  for (auto it = path.rbegin(); it != path.rend() && frames_ == frame; ++it) {
    const Element* e = *it;
    if (!e->handler_set() || !e->laid.rect.contains(pos)) continue;
    EventContext cx(this, e->laid.rect);
    handle(*e->handler_set(), cx);
    if (cx.stopped()) break;
  }
}

// One name per path element, outermost first. For a root without an id, a child "list", its third
// child and that one's first child, both without ids, the names are empty, "list", "list#2" and
// "list#2#0", with a separator before each id. An id restarts the index part, so an element with
// an id keeps its name when siblings are inserted before it, while one without takes the name of
// its new place.
std::vector<std::string> Window::identities(const Path& path) {
  std::vector<std::string> out;
  std::string named;   // ids down to the innermost element that has one
  std::string places;  // child indexes below it
  for (std::size_t k = 0; k < path.size(); ++k) {
    const Element* e = path[k];
    if (!e->id_text().empty()) {
      named += '\x1f';
      named += e->id_text();
      places.clear();
    } else if (k > 0) {
      places += '#';
      // The index is a pointer difference, so path[k] has to be an element inside its parent's own
      // child array.
      places += std::to_string(e - path[k - 1]->kids().data());
    }
    out.push_back(named + places);
  }
  return out;
}

// No point means nothing is hovered. Sets are compared by address, and a repaint is asked for just
// when they differ.
void Window::update_hover(std::optional<QPointF> point) {
  std::unordered_set<const Element*> now;
  std::optional<Cursor> cursor;
  if (point) {
    for (const Element* e : hit_path(*point)) {
      if (!e->laid.rect.contains(*point)) continue;
      now.insert(e);
      if (e->style().cursor) cursor = e->style().cursor;  // the deepest one wins
    }
  }
  if (now != hovered_) {
    hovered_ = std::move(now);
    update();
  }
  if (cursor && *cursor != Cursor::Default) {
    setCursor(shape_of(*cursor));
  } else {
    unsetCursor();
  }
}

void Window::press(QMouseEvent* event, bool double_click) {
  auto button = button_of(event->button());
  if (!button) return;
  const QPointF pos = event->position();
  const quint64 time = event->timestamp();
  Path path = hit_path(pos);
  std::vector<std::string> ids = identities(path);
  auto* hints = QGuiApplication::styleHints();
  // A second click counts only on the element the first one pressed: a card that went away under the
  // pointer must not turn the next press on what lay beneath into a double click.
  const bool same = ids == last_press_ids_;
  // Three quick presses with one button on one spot count 1, 2, 3, since the interval runs from
  // the previous press, not the first.
  const bool again = same && last_button_ == button && time >= last_press_time_ &&
                     time - last_press_time_ <= static_cast<quint64>(hints->mouseDoubleClickInterval()) &&
                     (pos - last_press_point_).manhattanLength() <= hints->mouseDoubleClickDistance();
  // Qt's own double-click event counts as the second click at least.
  const int count = again ? last_count_ + 1 : double_click && same ? 2 : 1;
  last_button_ = button;
  last_press_time_ = time;
  last_press_point_ = pos;
  last_press_ids_ = ids;
  last_count_ = count;

  MouseDownEvent down{*button, pos, count, modifiers_of(event->modifiers())};
  // Stored before the handlers run: a frame started by one of them has to find the press here to
  // clear its element pointers.
  press_ = Press{down, std::move(ids), path, frames_};
  bubble(path, pos, [&](const Handlers& handlers, EventContext& cx) {
    for (const auto& [b, f] : handlers.mouse_down)
      if (b == *button) f(down, cx);
  });
}

void Window::mousePressEvent(QMouseEvent* event) { press(event, false); }
void Window::mouseDoubleClickEvent(QMouseEvent* event) { press(event, true); }

void Window::mouseReleaseEvent(QMouseEvent* event) {
  auto button = button_of(event->button());
  if (!button) return;
  const QPointF pos = event->position();
  // A release reports the click count of its own press, or 1 when the press was of another button
  // or is not known.
  const int count = press_ && press_->event.button == *button ? press_->event.click_count : 1;
  MouseUpEvent up{*button, pos, count, modifiers_of(event->modifiers())};
  Path path = hit_path(pos);
  const std::size_t frame = frames_;
  bubble(path, pos, [&](const Handlers& handlers, EventContext& cx) {
    for (const auto& [b, f] : handlers.mouse_up)
      if (b == *button) f(up, cx);
  });
  // Only the main button clicks: a right press opens menus, it never presses a button.
  if (!press_ || press_->event.button != *button || *button != MouseButton::Left || frames_ != frame) {
    press_.reset();
    return;
  }
  // Taken out before the click handlers run, so a frame or a new press started from one of them
  // does not disturb this click.
  Press pressed = std::move(*press_);
  press_.reset();
  // A click belongs to every element that was under both the press and the release: the same element
  // while no frame ran between them, else the element of the same identity (a row inserted above moves
  // the rows, never the click).
  const bool same_tree = pressed.frame == frames_;
  const auto names = same_tree ? std::vector<std::string>() : identities(path);
  // Pressed on one row and released on another, neither row matches but the list around both does,
  // so the list's click handlers run and the rows' do not.
  auto pressed_too = [&](std::size_t k) {
    if (same_tree) return std::find(pressed.path.begin(), pressed.path.end(), path[k]) != pressed.path.end();
    return std::find(pressed.identities.begin(), pressed.identities.end(), names[k]) != pressed.identities.end();
  };
  ClickEvent click{pressed.event, up};
  for (std::size_t k = path.size(); k-- > 0 && frames_ == frame;) {
    if (!pressed_too(k)) continue;
    const Element* e = path[k];
    if (!e->handler_set() || e->handler_set()->click.empty() || !e->laid.rect.contains(pos)) continue;
    EventContext cx(this, e->laid.rect);
    for (const auto& f : e->handler_set()->click) f(click, cx);
    if (cx.stopped()) break;
  }
}

void Window::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  // Set before the handlers: if one of them runs a frame, that frame works out hover from this
  // position, and the call at the end is skipped because path is out of date.
  pointer_ = pos;
  MouseMoveEvent move{pos, event->buttons().testFlag(Qt::LeftButton), modifiers_of(event->modifiers())};
  Path path = hit_path(pos);
  const std::size_t frame = frames_;
  bubble(path, pos, [&](const Handlers& handlers, EventContext& cx) {
    for (const auto& f : handlers.mouse_move) f(move, cx);
  });
  if (frames_ == frame) update_hover(pos);
}

void Window::wheelEvent(QWheelEvent* event) {
  WheelEvent wheel;
  wheel.position = event->position();
  wheel.modifiers = modifiers_of(event->modifiers());
  const double lines_per_notch = QGuiApplication::styleHints()->wheelScrollLines();
  // A notch is 120 units of angle. At three lines a notch, an element with 18 px lines gets a
  // delta of 54 px.
  wheel.lines = QPointF(event->angleDelta()) / 120.0 * lines_per_notch;
  if (!event->pixelDelta().isNull()) {
    wheel.delta = QPointF(event->pixelDelta());
    wheel.precise = true;
    // A touchpad may send pixels alone; the lines follow from them then.
    if (event->angleDelta().isNull()) wheel.lines = wheel.delta / static_cast<double>(kWheelLinePx);
  }
  Path path = hit_path(wheel.position);
  const std::size_t frame = frames_;
  for (auto it = path.rbegin(); it != path.rend() && frames_ == frame; ++it) {
    const Element* e = *it;
    if (!e->laid.rect.contains(wheel.position)) continue;
    // A notch scrolls by lines of the element that takes it (a scroller carries the size of the text it
    // holds), as many as the platform's setting counts.
    if (!wheel.precise)
      wheel.delta = wheel.lines * static_cast<double>(e->laid.line_px > 0 ? e->laid.line_px : kWheelLinePx);
    // The element's own handlers come before its scrolling; one that stops the event keeps this
    // element and the ones around it from scrolling.
    if (e->handler_set()) {
      EventContext cx(this, e->laid.rect);
      for (const auto& f : e->handler_set()->wheel) f(wheel, cx);
      if (cx.stopped()) break;
    }
    // The innermost scroller that can still move takes the wheel; one at its end lets it pass outwards.
    if (e->style().overflow_y == Overflow::Scroll && !e->id_text().empty() && e->laid.scroll_max > 0) {
      // Offsets are kept by id, outside the tree, so they survive the frame that replaces it; an
      // element without an id is passed over here.
      float& offset = scroll_[e->id_text()];
      // A positive delta moves towards the top: from offset 10 a delta of 54 is clamped to 0 and
      // taken, and the next one changes nothing, so it goes on to the scroller outside.
      float next = std::clamp(offset - static_cast<float>(wheel.delta.y()), 0.0f, e->laid.scroll_max);
      if (next != offset) {
        offset = next;
        refresh();
        break;
      }
    }
  }
  // Accepted even if no element used it, which keeps Qt from offering the wheel to the parent
  // widget.
  event->accept();
}

void Window::leaveEvent(QEvent*) {
  // Forgotten, so that later frames do not bring the hover back at the old position.
  pointer_.reset();
  update_hover(std::nullopt);
}

void Window::dragEnterEvent(QDragEnterEvent* event) {
  if (local_paths(event->mimeData()).empty()) return;
  event->acceptProposedAction();
  drag_point_ = event->position();
  dragged_over_.clear();
  for (const Element* e : hit_path(*drag_point_)) {
    if (e->style().drag_over && e->laid.rect.contains(*drag_point_)) dragged_over_.insert(e);
  }
  update();
}

void Window::dragMoveEvent(QDragMoveEvent* event) {
  // Unset when dragEnterEvent found no local files, so such a drag is ignored here too.
  if (!drag_point_) return;
  event->acceptProposedAction();
  drag_point_ = event->position();
  std::unordered_set<const Element*> now;
  for (const Element* e : hit_path(*drag_point_)) {
    if (e->style().drag_over && e->laid.rect.contains(*drag_point_)) now.insert(e);
  }
  if (now != dragged_over_) {
    dragged_over_ = std::move(now);
    update();
  }
}

void Window::dragLeaveEvent(QDragLeaveEvent*) {
  drag_point_.reset();
  dragged_over_.clear();
  update();
}

void Window::dropEvent(QDropEvent* event) {
  DropEvent drop{event->position(), local_paths(event->mimeData())};
  // Cleared before the handlers, so a frame run by one of them does not light up the drop targets
  // again.
  drag_point_.reset();
  dragged_over_.clear();
  update();
  if (drop.paths.empty()) return;
  event->acceptProposedAction();
  Path path = hit_path(drop.position);
  bubble(path, drop.position, [&](const Handlers& handlers, EventContext& cx) {
    for (const auto& f : handlers.drop) f(drop, cx);
  });
}

// Needs no window: one layout and one run of the hooks, with scroll offsets starting empty and no
// hover or drag sets. Layout writes its results into root, which is why it is not const.
QImage render_tree(Element& root, QSize size, qreal ratio, QColor text_color, const TextLook& look) {
  ScrollOffsets scroll;
  layout(root, QSizeF(size), scroll, look);
  run_hooks(root, QRectF(QPointF(0, 0), QSizeF(size)));
  QImage image = canvas_image(size, ratio);
  QPainter painter(&image);
  paint(painter, root, {text_color, nullptr, nullptr, ratio});
  return image;
}

}  // namespace parvisel::ui
