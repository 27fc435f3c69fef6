#pragma once
// What the root view keeps while the switcher is open: its query input, the candidates gathered so far
// and the ranking, and the receivers of the jobs still gathering. Dropping it tells a walk still running
// to stop; a job's late answer then finds its channel closed.
// Threading: made, used and dropped on the window's thread.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/util/channel.hpp"
#include "desktop/shell/switcher_sources.hpp"
#include "desktop/ui/text_input.hpp"

namespace parvisel::shell {

struct SwitcherState {
  SwitcherState() = default;
  SwitcherState(const SwitcherState&) = delete;
  SwitcherState& operator=(const SwitcherState&) = delete;
  ~SwitcherState() {
    if (stop) stop->store(true);
  }

  std::unique_ptr<ui::Input> input;
  // Only ever appended to, so a candidate's index (its row's id, what a click picks) never changes while
  // the service's entries arrive and are ranked before the local ones.
  std::vector<SwitcherItem> candidates;
  // Candidate order, in three groups: the service's threads and agents, the shared folders, the files.
  std::vector<std::size_t> service;
  std::vector<std::size_t> folders;
  std::vector<std::size_t> files;
  std::vector<std::size_t> order;  // the entries shown, best first
  std::optional<chan::Receiver<std::vector<SwitcherItem>>> files_rx;
  std::optional<chan::Receiver<std::vector<SwitcherItem>>> service_rx;
  std::shared_ptr<std::atomic<bool>> stop;
};

}  // namespace parvisel::shell
