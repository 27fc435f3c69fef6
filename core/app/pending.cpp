/*
 * Weighs a question by adding up the sizes of its texts, arguments and plan, and turns a wait in
 * milliseconds into a deadline that stops at the clock's end.
 */
#include "core/app/pending.hpp"

#include <utility>

namespace parvisel::app {

namespace {

// What a JSON value holds, without writing it out: its texts and a node's size for each value. Parsed
// values are at most json::kMaxDepth deep.
std::size_t value_bytes(const Json& v) {
  if (v.is_string()) return sizeof(Json) + v.get_ref<const std::string&>().size();
  std::size_t n = sizeof(Json);
  // Keys count by length alone, values by node and content: {"a":"bc"} comes to two nodes plus 3
  // bytes.
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) n += key.size() + value_bytes(value);
  } else if (v.is_array()) {
    for (const Json& value : v) n += value_bytes(value);
  }
  return n;
}

}  // namespace

std::size_t held_bytes(const Pending& p) {
  std::size_t n = sizeof(Pending) + p.id.size() + tool_word(p.tool).size() + p.what.size() + p.preview.size() +
                  p.command.size() + (p.root ? p.root->size() : 0) + (p.failure ? p.failure->size() : 0) +
                  value_bytes(p.args);
  if (p.plan) {
    if (const auto* w = p.plan->as<tools::Plan::Write>())
      n += w->root.size() + w->path.size() + w->content.size() + (w->before ? w->before->size() : 0);
    else if (const auto* r = p.plan->as<tools::Plan::Run>()) {
      n += r->command.size();
      for (const auto& step : r->steps)
        for (const auto& word : step) n += word.size();
    } else if (const auto* s = p.plan->as<tools::Plan::Save>()) {
      n += s->root.size() + s->path.size();
    }
  }
  return n;
}

Clock::time_point deadline_after(Clock::time_point now, std::uint64_t ms) {
  using std::chrono::milliseconds;
  // The room left on the clock is measured before anything is added, so the sum cannot overflow. A
  // wait that fills or exceeds it becomes the maximum, and a smaller one also fits the signed cast
  // below.
  const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + milliseconds(static_cast<std::int64_t>(ms));
}

}  // namespace parvisel::app
