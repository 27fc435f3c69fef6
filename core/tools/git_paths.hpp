#pragma once
// Paths as git prints them: reading them back, and keeping private names out of git's answers.
// git prints them relative to the top folder, "/" between names, in double quotes with C escapes when
// they hold unusual bytes. Pure text functions; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvisel::tools {

// The bytes of a printed path: a quoted one unquoted, any other as it stands.
std::string unquote_git_path(std::string_view printed);

// The path's bytes up to and including its first private name, or none when no name in it is private.
std::optional<std::string> private_part(std::string_view printed);

// `git status --short --branch` output without the lines that name a private path.
std::string without_private_lines(std::string_view status);

// Pathspecs that leave every path holding a private name out of a git command, whichever paths it meets.
std::vector<std::string> private_exclusions();

}  // namespace parvisel::tools
