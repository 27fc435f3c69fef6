#pragma once
// The unified diff the owner reads before a change, and the cut that keeps long previews short.
#include <optional>
#include <string>
#include <string_view>

namespace parvisel::tools {

// Previews and diffs keep this many bytes at most (plus the note of what was left out).
inline constexpr size_t kPreviewLimit = 65536;

// A unified diff with 3 lines of context, hunks as `diff -u` writes them, under the headers
// "--- a/<shown>" (or "--- /dev/null" when there was no old text) and "+++ b/<shown>".
// Empty when nothing changed; cut by cut_head.
std::string diff(std::string_view shown, std::optional<std::string_view> old_text, std::string_view new_text);

// The text unchanged up to kPreviewLimit bytes; else its head up to a character boundary and a note
// of how many bytes were left out.
std::string cut_head(std::string_view text);

}  // namespace parvisel::tools
