#pragma once
// Texts from outside (the agent, the service, a file's name) that hide or reorder what the owner reads,
// beside ones that must show unchanged, each with the form every place of the window shows it in.
#include <ostream>
#include <string>
#include <vector>

namespace parvisel::test {

struct OutsideTextCase {
  std::string what;
  std::string raw;
  std::string shown;  // every invisible character a visible escape; visible text unchanged
};

inline void PrintTo(const OutsideTextCase& c, std::ostream* os) { *os << c.what; }

inline const std::vector<OutsideTextCase>& outside_texts() {
  static const std::vector<OutsideTextCase> cases{
      {"an override around a file name", "invoice \u202Egpj.exe\u202C", "invoice \\u{202e}gpj.exe\\u{202c}"},
      {"an isolate", "pay \u2066Ada\u2069 now", "pay \\u{2066}Ada\\u{2069} now"},
      {"direction marks", "\u200Fabc\u200E\u061C", "\\u{200f}abc\\u{200e}\\u{61c}"},
      {"zero-width space and joiner between letters", "pay\u200Bpal\u200Dcom", "pay\\u{200b}pal\\u{200d}com"},
      {"a line separator", "one\u2028two", "one\\u{2028}two"},
      {"a Mongolian vowel separator", "a\u180Eb", "a\\u{180e}b"},
      {"a plain Arabic word", "\u0645\u0631\u062D\u0628\u0627", "\u0645\u0631\u062D\u0628\u0627"},
      {"a non-joiner after a letter that never joins the next", "\u062F\u200C\u0648", "\u062F\\u{200c}\u0648"},
      {"a Persian word with its non-joiner", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"an emoji sequence joined by zero-width joiners",
       "\U0001F469\U0001F3FD\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308",
       "\U0001F469\U0001F3FD\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308"},
  };
  return cases;
}

}  // namespace parvisel::test
