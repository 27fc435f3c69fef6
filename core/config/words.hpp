#pragma once
// The settings config.json keeps as words, a share's mode and a browser capability's level, as the enums
// every decision is made on. Words become enums where the file is read and words again only where they are
// written, shown or sent. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "core/util/word_table.hpp"

namespace parvisel::config {

// How far a shared folder lets the agent in, weakest first: the order is the comparison a restriction makes.
enum class Mode { Read, Ask, Careful, All };

inline constexpr WordTable<Mode, 4> kModeWords{
    {{Mode::Read, "read"}, {Mode::Ask, "ask"}, {Mode::Careful, "careful"}, {Mode::All, "all"}}};

constexpr std::string_view mode_word(Mode mode) { return word_of(kModeWords, mode, "read"); }

// Exactly one of the words: case and spaces count, so "All" is no mode.
constexpr std::optional<Mode> mode_named(std::string_view word) { return value_named(kModeWords, word); }

// A share's mode as config.json holds it. A word this version does not know (a hand edit, a later
// version's mode) lets no more through than Read, and is written back as it was: loading and saving never
// changes the owner's file.
class StoredMode {
 public:
  constexpr StoredMode(Mode mode = Mode::Read) : mode_(mode) {}
  // A word written in the code, as in a test's table: one of the four, or the program does not compile.
  consteval StoredMode(const char* word) : mode_(mode_named(word).value()) {}
  static StoredMode from_word(std::string_view word) {
    StoredMode out;
    if (auto known = mode_named(word))
      out.mode_ = *known;
    else
      out.unknown_ = word;
    return out;
  }

  Mode get() const { return mode_; }
  // The word as written to config.json, shown and sent.
  std::string_view word() const { return known() ? mode_word(mode_) : std::string_view(*unknown_); }
  bool known() const { return !unknown_; }
  // Exactly this mode: a word this version does not know is none of them.
  bool is(Mode mode) const { return known() && mode_ == mode; }

  bool operator==(const StoredMode&) const = default;

 private:
  Mode mode_ = Mode::Read;
  std::optional<std::string> unknown_;
};

// What a browser capability may do: never, after the owner's yes, or at once. Weakest first.
enum class Level { Off, Ask, Allowed };

inline constexpr WordTable<Level, 3> kLevelWords{
    {{Level::Off, "off"}, {Level::Ask, "ask"}, {Level::Allowed, "allowed"}}};

constexpr std::string_view level_word(Level level) { return word_of(kLevelWords, level, "ask"); }

constexpr std::optional<Level> level_named(std::string_view word) { return value_named(kLevelWords, word); }

}  // namespace parvisel::config
