#pragma once
// The agent-facing text for a path that could not be used, with a hint where a missing file really is.
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/policy/paths.hpp"

namespace parvisel::policy {

// For a missing file, searches the shared folder (bounded) for files of that name.
std::string explain(const std::vector<config::Root>& roots, std::string_view root, std::string_view path,
                    PathError error);

// Text in double quotes with \" \\ \t \r \n \0 escapes and \u{hex} for other characters that do not print.
std::string quoted_form(std::string_view text);

}  // namespace parvisel::policy
