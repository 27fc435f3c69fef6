#pragma once
// Whether a request of the agent runs now, waits for the owner or is refused.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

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
  // (tool, share name, exact command text): a grant for one tool never lets another tool through.
  std::set<std::tuple<std::string, std::string, std::string>> commands;
  bool paused = false;

  // root: the share name the request names, if any; mode: that folder's mode ("read" when unknown).
  Verdict decide(std::string_view tool, std::optional<std::string_view> root, std::string_view mode,
                 std::string_view command) const;
};

}  // namespace parvisel::policy
