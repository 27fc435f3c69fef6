// The frame around every agent action: the owner's hold, the bar's status line, the dispatcher.
#include "core/browser/address.hpp"
#include "core/browser/browser.hpp"

namespace parvisel::browser {

Result<Json> Browser::act(const Json& args) {
  const std::string action = json::text_at(args, "action");
  poll();
  if (held_)
    return fail("the owner has " + std::string(*held_ == "paused" ? "paused you" : "taken over the browser") +
                " from the bar on the page; wait until they hand it back (they can do that on the page or in "
                "Parvisel), or ask them in chat");
  return fail("unknown browser action '" + action + "'");
}

}  // namespace parvisel::browser
