#pragma once
// The side bar's "Browser" section: who has the lent browser now, in a few words, and the buttons that
// switch lending, open the browser, hand it back and let the owner sign in to sites unwatched. A pure
// function of its model; built and clicked on the main thread.
#include <optional>
#include <string>

#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"
#include "desktop/views/side_bar.hpp"

namespace parvisel::views {

struct LendingLineModel {
  std::string agent_name;           // the open agent's display name
  bool lending_on = false;          // the agent may use the lent browser
  bool signing_in = false;          // the browser runs plainly for the owner to sign in to sites
  bool alive = false;               // the lent browser answers
  std::optional<std::string> held;  // "paused" or "yours" while the owner holds the page
  std::string action;               // the browser action the agent runs now, or empty
  std::string title;                // the page title
  std::optional<std::string> host;  // the page address's host, when it has one
  std::optional<std::string> signin_host;  // while signing in: the host of the page the plain browser opens
};

// The status dot's slot and the status text (texts from outside still raw).
LendingStatus lending_line_status(const LendingLineModel& model);

// While signing in, "b-signin-host" names the page the plain browser opens, if not a blank one.
// "b-lend" calls set_browser_enabled with the opposite of lending_on, "b-signed" restart_browser,
// "b-open-chrome" start_browser, "b-handback" browser_idle_bar, "b-signin" launch_browser.
ui::Element render_lending_line(const LendingLineModel& model, const Palette& palette, Actions& actions);

}  // namespace parvisel::views
