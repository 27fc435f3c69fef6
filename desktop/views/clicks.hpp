#pragma once
// Click handlers that record one intent of the owner on the root view and ask for a redraw.
// Runs on the main thread, like every element handler; does nothing once the root view is gone.
#include <utility>

#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"

namespace parvisel::views {

// f(Actions&) runs on a click over the element.
template <class F>
ui::Handler<ui::ClickEvent> click_runs(Actions& actions, F f) {
  return [run = later(actions, std::move(f))](const ui::ClickEvent&, ui::EventContext&) { run(); };
}

}  // namespace parvisel::views
