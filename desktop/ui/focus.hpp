#pragma once
// Focus handles, key contexts, key bindings and named actions. One focus path per window: the focused
// element (a plain element that tracks a handle, or a hosted text input) and its ancestors in the last
// laid-out tree. Keys and actions travel that path from the innermost element outwards; with nothing
// focused (or the focused element gone from the frame) the path is the root alone.
// Main thread only.
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/ui/element.hpp"
#include "desktop/ui/events.hpp"

namespace parvisel::ui {

class Window;
struct HostedInput;

// What an element may carry beyond its style and pointer handlers.
struct Attachments {
  std::optional<std::uint64_t> focus;  // the id of the FocusHandle it tracks
  std::string key_context;
  std::vector<std::pair<std::string, std::function<void()>>> actions;
  std::vector<Handler<KeyDownEvent>> key_down;
  std::shared_ptr<const HostedInput> input;  // a hosted text input (text_input.hpp)
};

// A keystroke ("ctrl-k"), the action it dispatches, and the key context it needs on the focus path
// (empty: everywhere).
struct KeyBinding {
  std::string keystroke;
  std::string action;
  std::string context;
};

struct FocusState {
  std::optional<std::uint64_t> focused;
  std::vector<KeyBinding> bindings;
};

// Bindings every window starts with: Escape dispatches "escape"; Ctrl+C dispatches "copy" in a text view.
std::vector<KeyBinding> default_bindings();

// Names focus for one element of the views; owned by the root view. Copies name the same focus.
class FocusHandle {
 public:
  explicit FocusHandle(Window& window);
  std::uint64_t id() const { return id_; }
  // Moves keyboard focus to this handle (and Qt's focus to the window's canvas).
  void focus() const;
  bool is_focused() const;
  // Whether the focused element is this handle's element or inside it.
  bool within_focus() const;

 private:
  QPointer<Window> window_;
  std::uint64_t id_;
};

// The root-to-focused chain of the last laid-out tree; the root alone when nothing focused is in it.
std::vector<const Element*> focus_path(const Element& root, std::optional<std::uint64_t> focused);

// The key event of a Qt key press.
KeyDownEvent key_event_of(int key, Qt::KeyboardModifiers modifiers, const QString& text);

}  // namespace parvisel::ui
