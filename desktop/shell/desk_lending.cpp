// The Desk's side of browser lending: the lending line's buttons go to its part.
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

void Desk::start_browser() { lending_.start_browser(); }

void Desk::launch_browser() { lending_.launch_browser(); }

void Desk::restart_browser() { lending_.restart_browser(); }

void Desk::browser_idle_bar() { lending_.idle_bar(); }

}  // namespace parvisel::shell
