// The card guards follow the window out of the owner's view and back.
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

void Desk::window_view_changed() {
  const bool now = window_visible && window_watch.active;
  if (now == cards_in_view) return;
  cards_in_view = now;
  for (views::CardGuard* guard : {approval_guard.get(), question_guard.get()}) {
    if (now) {
      guard->in_view();
    } else {
      guard->out_of_view();
    }
  }
}

}  // namespace parvisel::shell
