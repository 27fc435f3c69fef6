#pragma once
// The text view for message bodies: plain text (never markup, never a resource fetched), wrapped,
// selectable by dragging the mouse, copied with Ctrl+C (the action "copy" of the key context
// "TextView"). One selection per window, kept by the root view in a TextSelection; a view holds it by
// its element id. A selection may name the window's typing input: a press in a view then hands the
// keyboard back to that input when the button is released, and Ctrl+C there copies the selection while
// the input has none of its own. Main thread only.
#include <QColor>

#include <memory>
#include <string>

#include "desktop/ui/element.hpp"
#include "desktop/ui/focus.hpp"

namespace parvisel::ui {

class Input;
class Window;
struct SelectionCore;

class TextSelection {
 public:
  explicit TextSelection(Window& window);

  const FocusHandle& focus_handle() const;
  // The id of the view holding the selection ("" when none) and its selected text.
  std::string view() const;
  std::string selected() const;
  void clear();
  // Puts the selected text on the clipboard; false when nothing is selected.
  bool copy() const;
  // Where typing goes on after a press in a view (the input must belong to the same window). While the
  // input is not shown the view keeps the keyboard.
  void return_keys_to(const Input& input);
  const std::shared_ptr<SelectionCore>& core() const { return core_; }

 private:
  std::shared_ptr<SelectionCore> core_;
};

// A selectable body under an exact id; the selection is drawn in selection_color behind the text.
Element text_view(const TextSelection& selection, const std::string& id, std::string text, QColor selection_color);

}  // namespace parvisel::ui
