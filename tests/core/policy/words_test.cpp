// Words from outside become enums exactly, and only the words written here do.
#include "core/policy/words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace parvisel::policy {
namespace {

// Known words are checked in both directions. Tool::Other stands for every unknown spelling and
// has no word to return to, so it is left out of the way back.
TEST(Words, ToolNamesAreExact) {
  const std::pair<const char*, Tool> cases[] = {
      {"read", Tool::Read},
      {"list", Tool::List},
      {"fetch", Tool::Fetch},
      {"git_read", Tool::GitRead},
      {"edit", Tool::Edit},
      {"write", Tool::Write},
      {"save", Tool::Save},
      {"run", Tool::Run},
      {"git_change", Tool::GitChange},
      {"git_push", Tool::GitPush},
      {"save_part", Tool::SavePart},
      {"request_access", Tool::RequestAccess},
      {"browser", Tool::Browser},
      // Any other spelling is no tool.
      {"Read", Tool::Other},
      {"read ", Tool::Other},
      {"", Tool::Other},
      {"git-push", Tool::Other},
      {"delete", Tool::Other},
  };
  for (const auto& [name, tool] : cases) {
    EXPECT_EQ(tool_named(name), tool) << name;
    if (tool != Tool::Other) {
      EXPECT_EQ(tool_word(tool), name);
    }
  }
  // The explicit length of 6 keeps the NUL and the x in the view. Taken as a C string it would end
  // after "read" and name a real tool.
  EXPECT_EQ(tool_named(std::string_view("read\0x", 6)), Tool::Other);
  EXPECT_EQ(tool_word(Tool::Other), "");
}

TEST(Words, AnswersFromTheWebAndTheirWords) {
  const std::pair<const char*, Choice> cases[] = {
      {"once", Choice::Once},
      {"session", Choice::UntilQuit},
      {"folder", Choice::UntilQuit},
      {"always", Choice::FromNowOn},
      {"deny", Choice::No},
      // Anything else is no, never a yes.
      {"Once", Choice::No},
      {"yes", Choice::No},
      {"", Choice::No},
      {"always ", Choice::No},
  };
  for (const auto& [word, choice] : cases) EXPECT_EQ(web_choice(word), choice) << word;
  // The round trip starts from the enum because the words are not one to one: "folder" and
  // "session" both mean UntilQuit, and only "session" is written back.
  for (Choice c : {Choice::Once, Choice::UntilQuit, Choice::FromNowOn, Choice::No})
    EXPECT_EQ(web_choice(choice_word(c)), c) << choice_word(c);
  EXPECT_EQ(choice_word(Choice::No), "deny");
  EXPECT_EQ(choice_word(Choice::UntilQuit), "session");
}

TEST(Words, ModesAndLevelsAreExact) {
  const std::pair<const char*, std::optional<Mode>> modes[] = {
      {"read", Mode::Read},  {"ask", Mode::Ask},      {"careful", Mode::Careful}, {"all", Mode::All},
      {"All", std::nullopt}, {"write", std::nullopt}, {"", std::nullopt},         {" ask", std::nullopt},
  };
  for (const auto& [word, mode] : modes) {
    EXPECT_EQ(config::mode_named(word), mode) << word;
    if (mode) {
      EXPECT_EQ(config::mode_word(*mode), word);
    }
    // Kept as written, and never more than read.
    const auto stored = config::StoredMode::from_word(word);
    EXPECT_EQ(stored.word(), word);
    // An unknown word such as "write" falls back to Read here while word() still returns "write",
    // and known() tells this apart from a real "read".
    EXPECT_EQ(stored.get(), mode.value_or(Mode::Read)) << word;
    EXPECT_EQ(stored.known(), mode.has_value()) << word;
  }
  // Both sides give Mode::Read from get(), yet they differ because equality also takes in the word
  // as written: "Read" is not "read".
  EXPECT_NE(config::StoredMode::from_word("Read"), config::StoredMode(Mode::Read));

  // Levels have no fallback of this kind: an unknown word stays nullopt, and the caller must
  // decide what it means.
  const std::pair<const char*, std::optional<Level>> levels[] = {
      {"off", Level::Off},       {"ask", Level::Ask},  {"allowed", Level::Allowed},
      {"Allowed", std::nullopt}, {"on", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [word, level] : levels) {
    EXPECT_EQ(config::level_named(word), level) << word;
    if (level) {
      EXPECT_EQ(config::level_word(*level), word);
    }
  }
}

}  // namespace
}  // namespace parvisel::policy
