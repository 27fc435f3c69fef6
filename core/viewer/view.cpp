/*
 * Copies the View out under its lock and cuts overlong text to kMaxShown.
 */
#include "core/viewer/view.hpp"

#include "core/util/text.hpp"

namespace parvisel::viewer {

View SharedView::read() const {
  std::lock_guard lock(mu_);
  return view_;
}

std::string shown(std::string_view text) { return std::string(text::cut_at_char_boundary(text, kMaxShown)); }

}  // namespace parvisel::viewer
