#pragma once
// Reading a file that is about to be changed, and replacing text in it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace parvisel::tools {

// A file a change replaces, and a file's new text, hold at most this many bytes (2 MiB).
inline constexpr size_t kChangeLimit = 2097152;

// Every occurrence of old, found from the start without overlapping, replaced by new.
std::string replace_every(std::string_view text, std::string_view old, std::string_view replacement);

// The file's text; nullopt when there is no such file. Fails with the system's error text, or when
// the file is not a regular file, is too large, or is not UTF-8 text without NUL bytes. A symbolic
// link is never followed (path is a real one, as resolved: not on any step) and a FIFO never waited on.
Result<std::optional<std::string>> read_for_change(const std::filesystem::path& path);
// The same for a file of the open folder dir.
Result<std::optional<std::string>> read_for_change_at(int dir, const std::string& name);

}  // namespace parvisel::tools
