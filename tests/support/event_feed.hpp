#pragma once
// The agent's side of the link stream, driven by a test: events are queued from the test's thread and
// the open stream sends them in order; close() ends the stream (the link then reconnects).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/fake_service.hpp"

namespace parvisel::test {

class EventFeed {
 public:
  explicit EventFeed(FakeService& service) : service_(service) {}

  void send(std::string name, std::string data) { push(Entry{std::pair{std::move(name), std::move(data)}}); }
  // The stream now open ends after the events queued before this.
  void close() { push(Entry{}); }

  // For FakeService::route: one stream per request, each taking the events queued from then on.
  Route route() {
    return [state = state_](const Seen&) {
      return Answer::events([state](StreamWriter& w) {
        for (;;) {
          Entry entry;
          if (!w.wait_until([&](const auto&) { return state->pop(entry); })) return;
          if (!entry.event) return;
          if (!w.event(entry.event->first, entry.event->second)) return;
        }
      });
    };
  }

 private:
  struct Entry {
    std::optional<std::pair<std::string, std::string>> event;  // none: close the stream
  };
  struct State {
    std::mutex mu;
    std::deque<Entry> queue;
    bool pop(Entry& out) {
      std::lock_guard lock(mu);
      if (queue.empty()) return false;
      out = std::move(queue.front());
      queue.pop_front();
      return true;
    }
  };
  void push(Entry entry) {
    {
      std::lock_guard lock(state_->mu);
      state_->queue.push_back(std::move(entry));
    }
    service_.poke();
  }

  FakeService& service_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace parvisel::test
