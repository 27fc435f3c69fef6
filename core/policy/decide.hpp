#pragma once
// Whether a request of the agent runs now, waits for the owner or is refused.
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// This run's pause flag and the grants the owner gave "until you quit"; grants only ever grow.
struct Session {
  std::set<std::string, std::less<>> reads;  // share names
  std::set<std::string, std::less<>> edits;  // share names
  std::set<std::pair<std::string, std::string>> commands;  // (share name, exact command text)
  bool paused = false;

  // root: the share name the request names, if any; mode: that folder's mode ("read" when unknown).
  Verdict decide(std::string_view tool, std::optional<std::string_view> root, std::string_view mode,
                 std::string_view command) const;
};

}  // namespace parvisel::policy
