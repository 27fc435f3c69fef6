#pragma once
// The DevTools commands the agent's cdp action may send to the current tab: a named list of methods,
// each with the parameters it may carry and what each must be. Every id the agent gives must name the
// tab's own main world (the top frame, its default context, objects handed out from it); whatever a
// command leaves set in the tab is undone, by the command noted beside it, when the owner takes hold.
// Threading: a CdpGate belongs to the Browser and is used by the thread that holds the Browser.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/util/json.hpp"

namespace parvisel::browser {

struct CdpCommand {
  std::string method;
  Json params;
};

class CdpGate {
 public:
  // At most this many object ids handed to the agent are remembered, the newest.
  static constexpr std::size_t kObjectsKept = 10000;

  // A new connection to a tab whose top frame has this id: nothing of the last one holds.
  void reset(std::string top_frame);
  // Follows the tab's execution contexts from its Runtime.executionContext* events.
  void track(std::string_view method, const Json& params);
  // Nothing when the agent may send this command now, else the plain text refusing it. An admitted
  // command that leaves something set in the tab is noted for take_undo. An id naming the page's own
  // world is taken out of the parameters: that world is the default, while the number may name
  // another world by the time the command arrives (a new process numbers its worlds anew).
  std::optional<std::string> admit(std::string_view method, Json& params);
  // An admitted command's answer: the object ids in it handed out from the page's own world may be
  // named by the agent's next commands, apart from those kept back (the owner's own nodes).
  void answered(const Json& result, const std::unordered_set<std::string>& kept_back = {});
  // The commands that undo what the agent's admitted commands left set in the tab; none after it.
  std::vector<CdpCommand> take_undo();

 private:
  void forget_objects();
  void remember_objects(const Json& value, const std::unordered_set<std::string>& kept_back, std::size_t depth);

  std::string top_frame_;
  std::optional<std::int64_t> main_context_;
  std::deque<std::string> object_order_;
  std::unordered_set<std::string> objects_;
  std::vector<CdpCommand> undo_;
};

}  // namespace parvisel::browser
