#pragma once
// Pointer and drop events as the element handlers see them, and the context a handler runs in.
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <string>
#include <vector>

namespace parvisel::ui {

class Window;

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct Modifiers {
  bool control = false;  // "cmd" of the views
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  QPointF position;  // window coordinates, logical pixels
  int click_count = 1;
  Modifiers modifiers;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  QPointF position;
  int click_count = 1;  // of the press this release ends
  Modifiers modifiers;
};

struct MouseMoveEvent {
  QPointF position;
  bool left_pressed = false;
  Modifiers modifiers;
};

// A press and a release of the left button over the same element; a right press opens menus and never
// clicks.
struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
};

struct WheelEvent {
  QPointF position;
  QPointF delta;         // logical pixels; positive y moves towards the top of the content (notches: their
                         // lines at the text line height of the element handling them)
  QPointF lines;         // the same movement in lines (notches times the lines a notch scrolls)
  bool precise = false;  // from pixel deltas (touchpad) rather than wheel notches
  Modifiers modifiers;
};

// A key press as the focus path sees it: key names are lower case ("k", "enter", "escape", "up", "f5",
// "="); keystroke() is the binding text, modifiers first ("ctrl-shift-k").
struct KeyDownEvent {
  std::string key;
  std::string text;  // what the key types, if anything
  Modifiers modifiers;
  std::string keystroke() const {
    std::string out;
    if (modifiers.control) out += "ctrl-";
    if (modifiers.alt) out += "alt-";
    if (modifiers.shift) out += "shift-";
    if (modifiers.meta) out += "meta-";
    return out + key;
  }
};

struct DropEvent {
  QPointF position;
  std::vector<std::string> paths;  // local file paths
};

// Given to every handler: the handling element's bounds, propagation control and the window.
class EventContext {
 public:
  EventContext(Window* window, QRectF bounds) : window_(window), bounds_(bounds) {}
  void stop_propagation() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  const QRectF& bounds() const { return bounds_; }
  Window* window() const { return window_; }
  // Asks the window for another frame (coalesced).
  void refresh();

 private:
  Window* window_;
  QRectF bounds_;
  bool stopped_ = false;
};

}  // namespace parvisel::ui
