/*
 * Turns machine words into short texts for the owner: turn states, network errors and groups of
 * desk notes. Both note summaries end in one builder: lines are counted by their leading mark, the
 * counts of folded lines are added, and the totals become one sentence. Nothing here changes
 * shared state, so the calls need no order.
 */
#include "core/chat/phrases.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/util/text.hpp"

namespace parvisel::chat {

std::string phrase(std::string_view state, std::string_view detail) {
  // Trimmed first, so a detail of blanks alone takes the wording without one: "tool" with "  "
  // gives "using a tool".
  const std::string d(text::trim(detail));
  if (state == "tool") return d.empty() ? "using a tool" : "running " + d;
  if (state == "failed") return d.empty() ? "the turn failed" : "the turn failed: " + d;
  if (state == "working") return "working";
  if (state == "waiting") return d.empty() ? "waiting" : "waiting for " + d;
  if (state == "stopping") return "stopping";
  if (state == "compacting") return "tidying the conversation so far";
  return {};
}

std::string plain_net(std::string_view error) {
  struct Group {
    std::initializer_list<std::string_view> words;
    const char* plain;
  };
  // Order matters: "os error 111" must be seen before "os error 11".
  static const std::array<Group, 6> groups{{
      {{"401", "unauthorized"}, "the sign-in was refused"},
      {{"dns", "lookup", "resolve", "name or service not known"}, "no internet connection"},
      {{"timed out", "timeout"}, "Parvisel did not answer in time"},
      {{"refused", "os error 111", "unreachable", "os error 101", "os error 113"}, "Parvisel could not be reached"},
      {{"temporarily unavailable", "os error 11", "reset", "broken pipe", "eof", "closed"}, "the connection dropped"},
      {{"502", "503", "504", "500", "404", "not_found"}, "Parvisel is having trouble"},
  }};
  const std::string lower = text::to_lower(error);
  for (const Group& g : groups) {
    // A word may stand anywhere in the text and the first group with a hit wins: "timed out (os
    // error 110)" is settled by "timed out" before "os error 11" can match inside "110".
    for (std::string_view w : g.words)
      if (lower.find(w) != std::string::npos) return g.plain;
  }
  // Cut by code points, since a cut by bytes could split a character and leave broken UTF-8.
  std::u32string cps = text::code_points(error);
  if (cps.size() > 80) cps.resize(80);
  return text::to_utf8(cps);
}

namespace {

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> marks) {
  return std::any_of(marks.begin(), marks.end(), [&](std::string_view m) { return line.starts_with(m); });
}

}  // namespace

Item::Notes::Folded count_steps(const std::vector<std::string>& lines) {
  Item::Notes::Folded n;
  n.lines = lines.size();
  for (const std::string& line : lines) {
    // One line can raise two counts: "✓ a", "✗ b" and "? c" give 2 steps, 1 asked and 1 problem.
    if (starts_with_any(line, {"▶", "✓", "✗"})) ++n.steps;
    if (line.starts_with("?")) ++n.asked;
    if (line.starts_with("✗")) ++n.problems;
  }
  return n;
}

namespace {

std::string summary_of(std::string_view agent, const Item::Notes::Folded& n) {
  std::string out(agent);
  // A group without a step mark still reads "1 step", so a lone "■" line gets a full sentence.
  out += " used your computer · " + std::to_string(std::max<std::uint64_t>(n.steps, 1)) + " step";
  if (n.steps > 1) out += "s";
  if (n.asked > 0) out += " · " + std::to_string(n.asked) + " asked";
  if (n.problems > 0) out += " · " + std::to_string(n.problems) + " problem" + (n.problems != 1 ? "s" : "");
  return out;
}

}  // namespace

std::string steps_summary(std::string_view agent, const std::vector<std::string>& lines) {
  if (lines.size() == 1) {
    const std::string& only = lines[0];
    if (only.empty()) return {};
    if (!starts_with_any(only, {"✓", "✗", "?", "▶", "■"})) return only;
  }
  return summary_of(agent, count_steps(lines));
}

std::string steps_summary(std::string_view agent, const Item::Notes& notes) {
  // Once lines were folded, a single line left is not the whole group and must not stand for it:
  // one "✓" line with 4 folded steps gives "5 steps".
  if (notes.folded.lines == 0) return steps_summary(agent, notes.lines);
  Item::Notes::Folded n = count_steps(notes.lines);
  n.steps += notes.folded.steps;
  n.asked += notes.folded.asked;
  n.problems += notes.folded.problems;
  return summary_of(agent, n);
}

}  // namespace parvisel::chat
