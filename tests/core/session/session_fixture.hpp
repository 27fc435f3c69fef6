#pragma once
// A configuration folder of its own and the fake agent service, for sessions started as the window
// starts them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/session/session.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::test {

class SessionTest : public ::testing::Test {
 protected:
  TempDir dir_;
  EnvGuard home_{"PARVISEL_HOME", (dir_ / "settings").string()};
  EnvGuard api_{"PARVISEL_API_BASE", std::nullopt};
  EnvGuard token_{"PARVISEL_TOKEN", std::nullopt};
  FakeService svc_{FakeService::Delivery::AtOnce};

  // The account key "acct", this service as the base, the computer named "studio", the agent "Kim".
  Config config() const {
    Config c;
    c.key = "acct";
    c.id_base = svc_.base();
    c.name = "studio";
    c.agent_name = "Kim";
    return c;
  }
  // Saves the configuration where the session's writers find it.
  void save(const Config& c) const { ASSERT_TRUE(c.save()); }

  // Events from the session until `done` holds for the last one (at most `patience`); all of them.
  static std::vector<Event> until(session::Session& s, const std::function<bool(const Event&)>& done,
                                  std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::vector<Event> out;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
      auto e = s.receiver->recv_for(std::chrono::milliseconds(20));
      if (!e) continue;
      out.push_back(std::move(*e));
      if (done(out.back())) break;
    }
    return out;
  }
  template <class K>
  static std::vector<Event> until_kind(session::Session& s) {
    return until(s, [](const Event& e) { return e.is<K>(); });
  }
};

// "note: text", "problem: text", "opened 5 seat renew", "messages 5 newest 0 (3)", or the kind's number.
inline std::string summary(const Event& e) {
  if (const auto* n = e.get<Event::Note>()) return "note: " + n->text;
  if (const auto* p = e.get<Event::Problem>()) return "problem: " + p->text;
  if (const auto* o = e.get<Event::Opened>())
    return "opened " + std::to_string(o->thread.id) + " " + o->seat + (o->renew ? " renew" : "");
  if (const auto* m = e.get<Event::Messages>()) {
    const char* which = m->which == plane::Which::Newer    ? "newer"
                        : m->which == plane::Which::Newest ? "newest"
                                                           : "older";
    return "messages " + std::to_string(m->room) + " " + which + " " + std::to_string(m->from) + " (" +
           std::to_string(m->page.messages.size()) + ")";
  }
  return "kind " + std::to_string(e.number());
}

inline std::vector<std::string> summaries(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(summary(e));
  return out;
}

}  // namespace parvisel::test
