#pragma once
// Hosted single-line text inputs: a persistent QLineEdit per input, owned by the root view through an
// Input handle, shown where its element was laid out. After every frame's layout each input in the tree
// is moved to its element's bounds, masked by the clips around it and by what is drawn over it later in
// tree order, and given the element's font, colour, placeholder and handlers; inputs whose element is not
// in the frame are hidden. Their text changes only outside a frame (set_input_text, clear_input).
// Main thread only.
#include <QColor>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/ui/element.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/ui/text_layout.hpp"

namespace parvisel::ui {

class Window;

struct EnterEvent {
  bool control = false;
  bool shift = false;
};

// What the view gives an input each frame.
struct InputProps {
  std::string placeholder;
  std::optional<QColor> placeholder_color;  // default: the text colour at half strength
  // The owner edited the text (typing, deleting, pasting); not called for set_input_text.
  std::function<void(const std::string& text)> on_change;
  std::function<void(const EnterEvent&)> on_enter;
  // Every paste (Ctrl+V, Shift+Insert, the context menu's Paste, a middle click) comes here first with
  // what would be pasted; true consumes it (an image handed elsewhere), false lets the text in.
  std::function<bool(const QMimeData&)> on_paste;
  // Without the widget's own frame, for an input whose surrounding box draws one.
  bool frameless = false;
};

struct InputCore;

// An input element's link to its widget and what the view gave it this frame.
struct HostedInput {
  std::shared_ptr<InputCore> core;
  InputProps props;
};

// One input, owned by the root view; the widget lives as long as the handle.
class Input {
 public:
  explicit Input(Window& window);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const FocusHandle& focus_handle() const;
  // Gives the input keyboard focus.
  void focus() const;
  std::string text() const;
  QLineEdit* widget() const;  // tests and the shell's own wiring
  const std::shared_ptr<InputCore>& core() const { return core_; }

 private:
  std::shared_ptr<InputCore> core_;
};

// Replaces the text (after the frame when called during one); no change event follows.
void set_input_text(const Input& input, std::string text);
void clear_input(const Input& input);

// The element the input is shown at: it fills the width it is given, one line high unless the view sets
// a height. Escape dispatches the action "escape" along the focus path (a default binding).
Element text_input(const Input& input, InputProps props);

// The Paste item of a text input's context menu.
QAction* paste_action(QMenu& menu);

// The window's step after layout: places, masks, shows and hides the window's hosted inputs.
void place_inputs(Window& window, const Element& root, const TextLook& base, QColor text_color);

}  // namespace parvisel::ui
