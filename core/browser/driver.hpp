#pragma once
// What the broker uses of the lent browser: the driver of one Chromium-family browser with its DevTools
// session and page bar, and the launcher that finds and starts one. Implementations live with the
// browser lending code; the broker and its tests see only these interfaces.
// Threading: a Driver is used by one thread at a time, the holder of the browser slot (slot.hpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::browser {

// The words of every action's failure while the owner holds the page from its bar (paused the agent or took
// over); owner_holds_page tells such a failure from a fault.
inline constexpr std::string_view kOwnerHoldsPage = "from the bar on the page";
inline bool owner_holds_page(std::string_view failure) {
  return failure.find(kOwnerHoldsPage) != std::string_view::npos;
}

// Why an action under way must end now, if it must (the owner paused, quit or stopped the lending since
// it was allowed); asked again and again while the action waits on the browser, from the acting thread.
using Overtaken = std::function<std::optional<std::string>()>;

class Driver {
 public:
  // Dropping a driver closes its browser.
  virtual ~Driver() = default;

  // The name the page bar shows for the agent ("Your agent" when empty).
  virtual void set_bar_name(std::string name) = 0;
  // The current page's address as last read.
  virtual std::string page_address() const = 0;
  virtual std::uint16_t devtools_port() const = 0;
  virtual std::string target_id() const = 0;

  // One browser action ({"action", ...}) on the current page: its result, or a failure text. While the
  // owner holds the page the failure says so (owner_holds_page); once overtaken (may be empty) gives a
  // reason, the action ends at once with it.
  virtual Result<Json> act(const Json& args, const Overtaken& overtaken) = 0;
  Result<Json> act(const Json& args) { return act(args, Overtaken()); }
  // Ends the browser; harmless when run again.
  virtual void close() = 0;
  // Pushes a page bar state ("waiting", "idle") with its text to every page.
  virtual void show(std::string_view state, std::string_view text) = 0;
  // May ask the browser over the network (up to a few seconds).
  virtual bool alive() = 0;
  // What is known without waiting: the child's state, an open browser socket, or the last answer of alive().
  virtual bool alive_now() = 0;
  // Re-reads the page address and gives its web host, if it has one.
  virtual std::optional<std::string> current_host() = 0;

  // What the window's watch of the lent browser reads and the owner's hand-back does.
  // The name the bar shows now.
  virtual std::string bar_name() const = 0;
  // Takes in what the browser reported since the last call (the owner's presses on the bar, page
  // changes); a short wait.
  virtual void poll() = 0;
  // (url, title) of the current page; while the owner holds it, the page as it was when they took it.
  virtual std::pair<std::string, std::string> page() = 0;
  // "paused" or "yours" while the owner holds the page from its bar.
  virtual std::optional<std::string> held_mode() const = 0;
  // True once after the owner pressed "Open Parvisel" on a bar.
  virtual bool take_focus_request() = 0;
  // Clears the owner's hold and pushes the bar again, a busy state shown as idle.
  virtual void release_hold() = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;

  // A configured path when it exists, else the first browser found where browsers are installed.
  virtual std::optional<std::filesystem::path> find_executable(std::string_view configured) = 0;
  // Attaches to a copy already serving this profile, else starts the executable on it.
  virtual Result<std::unique_ptr<Driver>> launch(const std::filesystem::path& executable,
                                                 const std::filesystem::path& profile, bool headless,
                                                 const std::vector<std::string>& args) = 0;
};

}  // namespace parvisel::browser
