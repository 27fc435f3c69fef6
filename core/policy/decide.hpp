#pragma once
// Whether a request of the agent runs now, waits for the owner or is refused.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/policy/words.hpp"

namespace parvisel::policy {

struct Verdict {
  enum Kind { Allow, Refuse, Ask };

  Kind kind = Ask;
  std::string text;  // Allow: who allowed it; Refuse: the message for the agent; Ask: empty

  static Verdict allow(std::string reason) { return {Allow, std::move(reason)}; }
  static Verdict refuse(std::string message) { return {Refuse, std::move(message)}; }
  static Verdict ask() { return {Ask, {}}; }
  bool operator==(const Verdict&) const = default;
};

// This run's pause flag and the grants the owner gave "until you quit"; grants grow until the owner
// restricts the folder they name.
struct Session {
  std::set<std::string, std::less<>> reads;  // share names
  std::set<std::string, std::less<>> edits;  // share names
  // (tool's name, share name, exact command text): a grant for one tool never lets another tool through.
  std::set<std::tuple<std::string, std::string, std::string>> commands;
  bool paused = false;

  // root: the share name the request names, if any; mode: that folder's mode (Read when unknown).
  Verdict decide(Tool tool, std::optional<std::string_view> root, Mode mode, std::string_view command) const;
  // The same for a tool and a mode still in words: unknown words are an unknown tool and Read, and the
  // refusal names the tool as it was called.
  Verdict decide(std::string_view tool, std::optional<std::string_view> root, std::string_view mode,
                 std::string_view command) const;

 private:
  Verdict decide_named(Tool tool, std::string_view name, std::optional<std::string_view> root, Mode mode,
                       std::string_view command) const;
};

// What the agent is told of a change in a folder shared read only.
std::string read_only_text(std::string_view share);

}  // namespace parvisel::policy
