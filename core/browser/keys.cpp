/*
 * Looks up a key by name and gives the parts of its press, from a fixed table plus one case for
 * the space key.
 */
#include <array>

#include "core/browser/browser.hpp"

namespace parvisel::browser {

// Names match exactly, case included: "Enter" is found, "enter" gives none, as does an ordinary
// letter.
std::optional<KeyParts> key_parts(std::string_view name) {
  struct Row {
    std::string_view name;
    // Fills the first two parts of the answer alike, so a key whose two differ cannot be a row.
    std::string_view key;
    int code;
    std::string_view text;
  };
  // The count is part of the type: a fourteenth row does not compile until 13 is raised.
  static constexpr std::array<Row, 13> kRows{{{"Enter", "Enter", 13, "\r"},
                                              {"Tab", "Tab", 9, ""},
                                              {"Escape", "Escape", 27, ""},
                                              {"Backspace", "Backspace", 8, ""},
                                              {"Delete", "Delete", 46, ""},
                                              {"PageUp", "PageUp", 33, ""},
                                              {"PageDown", "PageDown", 34, ""},
                                              {"End", "End", 35, ""},
                                              {"Home", "Home", 36, ""},
                                              {"ArrowLeft", "ArrowLeft", 37, ""},
                                              {"ArrowUp", "ArrowUp", 38, ""},
                                              {"ArrowRight", "ArrowRight", 39, ""},
                                              {"ArrowDown", "ArrowDown", 40, ""}}};
  // Handled apart from the table because its first two parts differ.
  if (name == "Space" || name == " ") return KeyParts{" ", "Space", 32, " "};
  for (const Row& r : kRows)
    if (r.name == name) return KeyParts{std::string(r.key), std::string(r.key), r.code, std::string(r.text)};
  return std::nullopt;
}

}  // namespace parvisel::browser
