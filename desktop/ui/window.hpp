#pragma once
// The canvas widget that runs the frame pipeline: build the tree from the root view, lay it out, run the
// bounds hooks, paint; and routes pointer, wheel and drop events through the last laid-out tree.
#include <QImage>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "desktop/ui/animation.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/ui/layout.hpp"

namespace parvisel::ui {

class WindowObservers;

class Window : public QWidget {
 public:
  using Render = std::function<Element()>;

  explicit Window(Render render, QWidget* parent = nullptr);
  ~Window() override;

  // Asks for a frame; requests are coalesced into one.
  void refresh();
  // Runs a whole frame now (build, layout, bounds hooks, hover) and schedules the paint.
  void frame_now();
  // Runs f after the current frame (or at once outside one): changes to widgets never happen mid-frame.
  void after_frame(std::function<void()> f);

  // The last laid-out tree, and the bounds of its elements by id text (the last one of a name wins).
  const Element& tree() const { return tree_; }
  std::optional<QRectF> bounds(std::string_view id) const;
  const std::map<std::string, QRectF, std::less<>>& bounds_map() const { return bounds_; }
  // Paints the last laid-out tree into an image of the widget's size.
  QImage render_image(qreal ratio = 1.0);

  Animator& animator() { return animator_; }
  ScrollOffsets& scroll_offsets() { return scroll_; }
  void set_text_look(TextLook look) { look_ = std::move(look); }
  void set_text_color(QColor color) { text_color_ = color; }
  // How many frames ran (tests and benchmarks).
  std::size_t frames() const { return frames_; }

  // Runs at the start of every frame, before the root view builds (the robot map's frame start).
  void set_frame_start(std::function<void()> f) { frame_start_ = std::move(f); }
  // From a bounds hook: build and lay out once more before painting (a list whose rows fell short of
  // its height); outside a frame, asks for one.
  void relayout();
  bool in_frame() const { return in_frame_; }
  // The observers (appearance, bounds, activation) of the top-level window, made on first use.
  WindowObservers& observers();

  // Focus, key bindings and named actions (focus.cpp).
  FocusState& focus_state() { return focus_; }
  // Runs the action's handler nearest the focused element along its ancestor path; true when one ran.
  bool dispatch_action(std::string_view name);
  // Bindings active on the focus path (the innermost context first, global ones last) dispatch their
  // action; then, unless bindings_only, key-down handlers along the path. True when something took it.
  bool dispatch_key(const KeyDownEvent& key, bool bindings_only = false);
  // Whether a binding active on the focus path names this keystroke.
  bool binds(const KeyDownEvent& key) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void leaveEvent(QEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool event(QEvent*) override;

 private:
  using Path = std::vector<const Element*>;
  Path hit_path(QPointF point) const;
  // Hands an event to the elements of path under pos, innermost first, until one stops it or a
  // handler rebuilt the frame (the path then points into a dropped tree).
  template <class Fn>
  void bubble(const Path& path, QPointF pos, Fn&& handle);
  void update_hover(std::optional<QPointF> point);
  void press(QMouseEvent* event, bool double_click);
  void schedule_animation_frame();
  // What names each element of a path across frames: the ids of it and its ancestors that have one, and
  // below the innermost id, child indexes. A rebuilt tree keeps the names of elements that keep their ids.
  static std::vector<std::string> identities(const Path& path);

  Render render_;
  Element tree_;
  bool built_ = false;
  bool frame_pending_ = false;
  bool in_frame_ = false;
  bool animation_pending_ = false;
  std::size_t frames_ = 0;
  std::vector<std::function<void()>> after_frame_;
  std::map<std::string, QRectF, std::less<>> bounds_;
  Animator animator_;
  ScrollOffsets scroll_;
  TextLook look_ = default_text_look();
  QColor text_color_ = Qt::black;
  FocusState focus_{std::nullopt, default_bindings()};
  std::function<void()> frame_start_;
  bool relayout_ = false;
  WindowObservers* observers_ = nullptr;

  std::optional<QPointF> pointer_;
  std::unordered_set<const Element*> hovered_;
  std::unordered_set<const Element*> dragged_over_;
  std::optional<QPointF> drag_point_;

  // The press that a release may complete into a click.
  struct Press {
    MouseDownEvent event;
    std::vector<std::string> identities;  // of the pressed path, root first
    std::vector<const Element*> path;     // valid only while no frame ran since
    std::size_t frame = 0;
  };
  std::optional<Press> press_;
  // For click counting.
  std::optional<MouseButton> last_button_;
  QPointF last_press_point_;
  std::vector<std::string> last_press_ids_;
  quint64 last_press_time_ = 0;
  int last_count_ = 0;
};

// Lays out a tree at a size, runs its bounds hooks and paints it (offscreen drawing, tests, benchmarks).
QImage render_tree(Element& root, QSize size, qreal ratio = 1.0, QColor text_color = Qt::black,
                   const TextLook& look = default_text_look());

}  // namespace parvisel::ui
