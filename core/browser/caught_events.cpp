// The agent's watched page events, bounded.
#include "core/browser/caught_events.hpp"

namespace parvisel::browser {

// Each event is stored with the length of its compact dump, and bytes_ stays the sum of those
// lengths, so whatever removes an event must lower it as well.
void CaughtEvents::push(std::string_view method, const Json& params) {
  Json event{{"method", method}, {"params", params}};
  std::size_t size = json::dump(event).size();
  if (size > kEventBytes) {
    event = Json{{"method", method}, {"params", nullptr}, {"params_bytes", size}};
    // Measured again, because the replacement is what counts against kBytes.
    size = json::dump(event).size();
  }
  events_.emplace_back(std::move(event), size);
  bytes_ += size;
  while (events_.size() > kKept || bytes_ > kBytes) {
    bytes_ -= events_.front().second;
    events_.pop_front();
  }
}

Json CaughtEvents::take() {
  Json out = Json::array();
  for (auto& [event, size] : events_) out.push_back(std::move(event));
  clear();
  return out;
}

void CaughtEvents::drop_if(const std::function<bool(const Json& params)>& test) {
  std::erase_if(events_, [&](const std::pair<Json, std::size_t>& e) {
    // The test must cope with null, which is what an event stored without its parameters gives
    // here.
    if (!test(json::at_or_null(e.first, "params"))) return false;
    bytes_ -= e.second;
    return true;
  });
}

void CaughtEvents::clear() {
  events_.clear();
  bytes_ = 0;
}

}  // namespace parvisel::browser
