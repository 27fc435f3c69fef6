#pragma once
// The text view for message bodies: plain text (never markup, never a resource fetched), wrapped,
// selectable by dragging the mouse, copied with Ctrl+C (the action "copy" of the key context
// "TextView"). One selection per window, kept by the root view in a TextSelection; a view holds it by
// its element id. Main thread only.
#include <QColor>

#include <memory>
#include <string>

#include "desktop/ui/element.hpp"
#include "desktop/ui/focus.hpp"

namespace parvisel::ui {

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
  const std::shared_ptr<SelectionCore>& core() const { return core_; }

 private:
  std::shared_ptr<SelectionCore> core_;
};

// A selectable body under an exact id; the selection is drawn in selection_color behind the text.
Element text_view(const TextSelection& selection, std::string id, std::string text, QColor selection_color);

}  // namespace parvisel::ui
