#pragma once
// Handing files, the Desk's part: the hand-over jobs under way, oldest first (their chips come in that
// order), and the files waiting to go with the next message. Handing shares the handed-files folder again
// when the owner had stopped sharing it, unless the owner stopped after the drop began.
// Threading: made, used and released on the window's thread with its Desk; the copies run on workers.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/handed/handed.hpp"
#include "core/util/channel.hpp"
#include "desktop/shell/config_saver.hpp"
#include "desktop/shell/wake.hpp"
#include "desktop/views/actions.hpp"

namespace parvisel::shell {

struct OpenSession;

class Handing {
 public:
  // What the part uses of its Desk; every reference outlives the part.
  struct Ports {
    std::optional<OpenSession>& session;  // none between sessions
    Config& config;
    std::optional<std::string>& notice;  // refusals go here when no transcript takes them
    WindowSaves& saves;
    const Wake& wake;
    std::function<void()> redraw;
    std::function<void()> shared_again;  // the handed folder is shared again: an earlier stop no longer holds
  };
  explicit Handing(Ports ports) : ports_(std::move(ports)) {}

  // Starts copying the pictures and files into the handed-files folder.
  void hand(std::vector<PastedPicture> pictures, std::vector<std::string> files);
  void remove(const std::string& path);
  // The owner stopped sharing the handed-files folder: drops already under way do not share it again.
  void handed_unshared() { ++handed_stops_; }
  // The files going out with a message, which leave the composer.
  std::vector<handed::Handed> take_attachments() { return std::exchange(attachments_, {}); }
  // The poll's part: finished copies become chips, in the order they were handed.
  void poll();

  // What the composer draws and tests read.
  const std::vector<handed::Handed>& attachments() const { return attachments_; }
  bool copying() const { return !jobs_.empty(); }

 private:
  struct HandJob {
    chan::Receiver<handed::Batch> result;
    std::uint64_t handed_stops = 0;  // the owner's "Stop sharing" clicks on the folder when it began
  };
  void share_handed();

  Ports ports_;
  std::deque<HandJob> jobs_;
  std::uint64_t handed_stops_ = 0;
  std::vector<handed::Handed> attachments_;
};

}  // namespace parvisel::shell
