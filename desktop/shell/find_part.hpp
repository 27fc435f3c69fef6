#pragma once
// Find in chat, the Desk's part: the find bar and its hits, the service search after a quiet time, the
// jump that waits for an older page and the row shown as found.
// Threading: made, used and released on the window's thread with its Desk; the search runs on a worker
// and answers through the Desk's pending jobs.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "desktop/shell/find_state.hpp"
#include "desktop/shell/pending_jobs.hpp"
#include "desktop/shell/wake.hpp"
#include "desktop/ui/animation.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/find_bar.hpp"

namespace parvisel::shell {

struct OpenSession;

class FindInChat {
 public:
  // What the part uses of its Desk; every reference outlives the part.
  struct Ports {
    std::optional<OpenSession>& session;  // none between sessions
    PendingJobs& jobs;
    const Wake& wake;
    ui::Clock clock;
    std::function<void()> redraw;
    std::function<void(std::size_t entry)> reveal;  // scrolls the list to the entry
  };
  explicit FindInChat(Ports ports) : ports_(std::move(ports)) {}

  // The owner's intents.
  void open(ui::Window& window);
  void find(const std::string& text);
  void show_hit(std::size_t hit);
  void close();
  // The session ended: the bar, the jump and the highlight go with it.
  void forget();
  // A service search's answer: hits before the loaded part are added when it is for the current query.
  void merge_hits(SearchAnswer answer);

  // One pass: another room drops what belonged to the old one, the service search starts after a quiet
  // time, the pending jump loads older pages, the highlight expires.
  void poll();

  // Whether the row is drawn as the one found.
  bool found_row(std::size_t row) const;
  // The bar as the view draws it; none while it is closed.
  std::optional<views::FindBarModel> model() const;

  // What tests read.
  const std::optional<FindBar>& bar() const { return bar_; }
  const std::optional<PendingJump>& pending_jump() const { return pending_jump_; }
  const std::optional<Highlight>& highlight() const { return highlight_; }

 private:
  friend struct FindInChatProbe;  // tests stage the states a shrunk transcript leaves
  std::optional<std::int64_t> room() const;

  Ports ports_;
  std::optional<FindBar> bar_;
  std::optional<PendingJump> pending_jump_;
  std::optional<Highlight> highlight_;
};

}  // namespace parvisel::shell
