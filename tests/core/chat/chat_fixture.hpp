#pragma once
// A transcript with a cache folder of its own, and answers to its requests built the way the session's
// workers build them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/chat/chat.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::test {

inline plane::Msg msg(std::int64_t seq, std::string kind = "instance", std::string body = "",
                      std::int64_t seat_id = 0) {
  plane::Msg m;
  m.seq = seq;
  m.kind = std::move(kind);
  m.body = body.empty() ? "message " + std::to_string(seq) : std::move(body);
  m.seat_id = seat_id;
  m.created_at = "2025-01-02T03:04:05Z";
  return m;
}

// Messages first..last, the agent's.
inline std::vector<plane::Msg> run_of(std::int64_t first, std::int64_t last) {
  std::vector<plane::Msg> out;
  for (std::int64_t s = first; s <= last; ++s) out.push_back(msg(s));
  return out;
}

inline plane::Page page_of(std::vector<plane::Msg> messages, std::optional<bool> more_before = false,
                           std::int64_t last_seq = 0) {
  plane::Page p;
  p.full = messages.size() >= 200;
  p.messages = std::move(messages);
  p.more_before = more_before;
  p.last_seq = last_seq;
  return p;
}

inline plane::Thread thread(std::int64_t id, std::string name = "") {
  plane::Thread t;
  t.id = id;
  t.name = std::move(name);
  t.kind = "chat";
  return t;
}

class ChatTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Chat chat_{"Kim"};

  ChatTest() { chat_.set_cache_dir(dir_ / "cache" / "i7"); }

  // The message requests queued so far (taken from the effects, the others kept out of the way).
  std::vector<chat::Effect::LoadMessages> loads() {
    std::vector<chat::Effect::LoadMessages> out;
    for (const chat::Effect& e : chat_.take_effects())
      if (const auto* l = e.as<chat::Effect::LoadMessages>()) out.push_back(*l);
    return out;
  }
  // The answer a worker sends for this request.
  static Event answer(const chat::Effect::LoadMessages& asked, plane::Page page) {
    page.older = asked.which == plane::Which::Older;
    return Event::Messages{asked.room, std::move(page), asked.which, asked.seq};
  }
  // Answers the one request queued now; fails the test when there is not exactly one.
  void answer_news(plane::Page page) {
    auto asked = loads();
    ASSERT_EQ(asked.size(), 1u);
    chat_.on_event(answer(asked[0], std::move(page)));
  }
  void open(std::int64_t id, std::string seat = "seat-a") {
    chat_.on_event(Event::Opened{thread(id), std::move(seat)});
  }

  std::vector<std::int64_t> seqs() const {
    std::vector<std::int64_t> out;
    for (const chat::Item& item : chat_.items())
      if (const auto* m = item.as<chat::Item::Message>()) out.push_back(m->msg.seq);
    return out;
  }
  // Each item as one text: "m 5", "mine: hi", "status: text", "notes 3: a | b".
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const chat::Item& item : chat_.items()) {
      if (const auto* m = item.as<chat::Item::Message>()) out.push_back("m " + std::to_string(m->msg.seq));
      if (const auto* m = item.as<chat::Item::Mine>()) out.push_back("mine: " + m->text);
      if (const auto* s = item.as<chat::Item::Status>()) out.push_back("status: " + s->text);
      if (const auto* n = item.as<chat::Item::Notes>()) {
        std::string line = "notes " + std::to_string(n->id) + ":";
        for (std::size_t i = 0; i < n->lines.size(); ++i) line += (i ? " | " : " ") + n->lines[i];
        out.push_back(line);
      }
    }
    return out;
  }
  std::string last_status() const {
    for (auto it = chat_.items().rbegin(); it != chat_.items().rend(); ++it)
      if (const auto* s = it->as<chat::Item::Status>()) return s->text;
    return "(none)";
  }
};

inline std::string which_text(plane::Which w) {
  switch (w) {
    case plane::Which::Newer: return "newer";
    case plane::Which::Newest: return "newest";
    case plane::Which::Older: return "older";
  }
  return "?";
}

// "newer 210 seat-a" for a request.
inline std::string describe(const chat::Effect::LoadMessages& l) {
  return which_text(l.which) + " " + std::to_string(l.seq) + " " + l.seat;
}

}  // namespace parvisel::test
