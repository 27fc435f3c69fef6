/*
 * Turns words into the Tool and Choice enums and back through two constant tables; text that
 * neither table holds becomes Other or No, so an unknown answer never grants anything.
 */
#include "core/policy/words.hpp"

#include "core/util/word_table.hpp"

namespace parvisel::policy {

namespace {

// Tool::Other has no row: tool_named reaches it only as the fallback, and tool_word gives empty
// text for it.
constexpr WordTable<Tool, 13> kToolWords{{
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

// The words differ from the enumerators: UntilQuit travels as "session", FromNowOn as "always".
constexpr WordTable<Choice, 4> kChoiceWords{
    {{Choice::Once, "once"}, {Choice::UntilQuit, "session"}, {Choice::FromNowOn, "always"}, {Choice::No, "deny"}}};

}  // namespace

Tool tool_named(std::string_view name) { return value_named(kToolWords, name).value_or(Tool::Other); }

std::string_view tool_word(Tool tool) { return word_of(kToolWords, tool, {}); }

bool is_read_tool(Tool tool) {
  return tool == Tool::Read || tool == Tool::List || tool == Tool::Fetch || tool == Tool::GitRead;
}

Choice web_choice(std::string_view word) {
  // The web also says "folder" for until you quit.
  if (word == "folder") return Choice::UntilQuit;
  // A word outside the table, such as "yes", counts as a refusal.
  return value_named(kChoiceWords, word).value_or(Choice::No);
}

std::string_view choice_word(Choice choice) { return word_of(kChoiceWords, choice, "deny"); }

}  // namespace parvisel::policy
