#pragma once
// A tool call of the agent as the tools see it, and the one-line description the owner reads.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.hpp"

namespace parvisel::tools {

// Borrows the tool name and the arguments from the request; lives no longer than its handling.
struct Call {
  std::string_view tool;
  const Json* args = nullptr;  // never null once parsed
  std::optional<std::string_view> root;  // "root" when it is a JSON string (an empty one counts)
  std::string_view path;                 // "path" when it is a JSON string, else empty

  // The argument of that name; nullptr when absent or when the arguments are not an object.
  const Json* arg(std::string_view name) const;
  // The argument as text when it is a JSON string.
  std::optional<std::string_view> text_arg(std::string_view name) const;
};

Call parse(std::string_view tool, const Json& args);
Call parse(std::string_view tool, const Json&& args) = delete;  // the call would outlive its arguments

// One line naming what the call would do. A place in it is named whole while it shows (its invisible
// characters as escapes) in kPlaceShownMax bytes, the longest path a file can be reached by; a longer one
// keeps its share and its file's own name whole and leaves out the middle.
inline constexpr std::size_t kPlaceShownMax = 4096;
std::string describe(const Call& call);

// The display form of a place in a shared folder: "root/rest", or root alone.
std::string place(std::string_view root, std::string_view path);

}  // namespace parvisel::tools
