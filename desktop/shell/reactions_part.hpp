#pragma once
// Reactions, the Desk's part: the reaction bar open on one message, the emoji search under it, the left
// press that may open the bar once held, and the reactions the owner sends.
// Threading: made, used and released on the window's thread with its Desk.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/ui/text_input.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/transcript_rows.hpp"

namespace parvisel::shell {

struct OpenSession;

class Reactions {
 public:
  // What the part uses of its Desk; every reference outlives the part.
  struct Ports {
    std::optional<OpenSession>& session;  // none between sessions
    std::function<void(std::int64_t seq)> remeasure;  // the row of the message changes height
  };
  // What the rows draw, and what tests read.
  struct View {
    std::optional<std::int64_t> bar_target;  // the message whose bar is open
    bool search_open = false;
    ui::Input* emoji_input = nullptr;
    std::optional<views::PendingPress> pending_press;
    bool long_press = false;  // the bar opened by a held press; its release keeps it open
  };

  explicit Reactions(Ports ports) : ports_(std::move(ports)) {}
  // Makes the emoji search's input; before any intent.
  void attach(ui::Window& window);

  // The owner's intents.
  void react(std::int64_t seq, const std::string& emoji);
  // Opens the message's bar, or closes it when it is the one open.
  void show(std::int64_t seq);
  void open_search(std::int64_t seq);
  void find_emoji(const std::string& query);
  void press(std::int64_t seq, float x, float y);
  // The press was held long enough: false when it ended or another began since.
  bool hold(std::int64_t seq);
  void end_press() { state_.pending_press.reset(); }
  void clear_long_press() { state_.long_press = false; }
  // Closes the bar and the search and forgets the press: a seq means nothing in another room.
  void close();

  const View& view() const { return state_; }

 private:
  Ports ports_;
  std::unique_ptr<ui::Input> emoji_input_;
  View state_;
};

}  // namespace parvisel::shell
