#include "core/viewer/view.hpp"

namespace parvisel::viewer {

View SharedView::read() const {
  std::lock_guard lock(mu_);
  return view_;
}

}  // namespace parvisel::viewer
