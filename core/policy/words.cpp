#include "core/policy/words.hpp"

#include <array>
#include <utility>

namespace parvisel::policy {

namespace {

constexpr std::array<std::pair<Tool, std::string_view>, 13> kToolWords{{
    {Tool::Read, "read"},
    {Tool::List, "list"},
    {Tool::Fetch, "fetch"},
    {Tool::GitRead, "git_read"},
    {Tool::Edit, "edit"},
    {Tool::Write, "write"},
    {Tool::Save, "save"},
    {Tool::Run, "run"},
    {Tool::GitChange, "git_change"},
    {Tool::GitPush, "git_push"},
    {Tool::SavePart, "save_part"},
    {Tool::RequestAccess, "request_access"},
    {Tool::Browser, "browser"},
}};

constexpr std::array<std::pair<Choice, std::string_view>, 4> kChoiceWords{
    {{Choice::Once, "once"}, {Choice::UntilQuit, "session"}, {Choice::FromNowOn, "always"}, {Choice::No, "deny"}}};

}  // namespace

Tool tool_named(std::string_view name) {
  for (const auto& [tool, word] : kToolWords)
    if (word == name) return tool;
  return Tool::Other;
}

std::string_view tool_word(Tool tool) {
  for (const auto& [t, word] : kToolWords)
    if (t == tool) return word;
  return {};
}

bool is_read_tool(Tool tool) {
  return tool == Tool::Read || tool == Tool::List || tool == Tool::Fetch || tool == Tool::GitRead;
}

Choice web_choice(std::string_view word) {
  // The web also says "folder" for until you quit.
  if (word == "folder") return Choice::UntilQuit;
  for (const auto& [choice, w] : kChoiceWords)
    if (w == word) return choice;
  return Choice::No;
}

std::string_view choice_word(Choice choice) {
  for (const auto& [c, word] : kChoiceWords)
    if (c == choice) return word;
  return "deny";
}

}  // namespace parvisel::policy
