#pragma once
// What the root view asks of the desktop around its window: the status-bar item, the launcher badge,
// desktop notifications and opening addresses. Small interfaces, so that tests hand the Desk fakes.
// Threading: each is made, called and destroyed on the window's thread.
#include <string>
#include <string_view>
#include <vector>

#include "desktop/views/palette.hpp"

namespace parvisel::shell {

// A click in the status-bar item's menu, taken by the poll in the order of the clicks.
enum class TrayCommand { Open, Pause, Settings, Quit };

// What the status-bar item shows.
struct TrayTexts {
  std::string status;  // the disabled status line: "Not connected", "Lent to …", "Paused: nothing passes"
  std::string pause;   // the pause item's text; empty: the item is disabled and reads "Pause lending"
  unsigned count = 0;  // requests waiting for the owner, shown beside the icon and in the tooltip; 0: none
  bool operator==(const TrayTexts&) const = default;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the texts; the item is touched only when they differ from the last ones shown.
  virtual void show_texts(const TrayTexts& texts) = 0;
  // The menu clicks since the last call, oldest first.
  virtual std::vector<TrayCommand> take_commands() = 0;
  // Draws the icon again in the palette's colours.
  virtual void set_palette(const Palette& palette) = 0;
  // A message balloon from the item: the notifications' way out when no notification service answers.
  virtual void show_message(std::string_view title, std::string_view body) = 0;
};

// The count of requests waiting for the owner wherever the desktop shows one for the application.
class Badge {
 public:
  virtual ~Badge() = default;
  virtual void set_count(unsigned count) = 0;
};

// One desktop notification; never waits, never fails (what cannot be shown is dropped).
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(std::string_view title, std::string_view body) = 0;
};

// Hands an address to the system's browser; true when the opener started.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual bool open(std::string_view address) = 0;
};

}  // namespace parvisel::shell
