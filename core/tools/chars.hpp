#pragma once
// Cutting text by characters rather than bytes, for previews and lines.
#include <string_view>

namespace parvisel::tools {

// The first n characters (code points) of text; never cuts one in two. A byte that does not start
// a valid sequence counts as one character.
std::string_view first_chars(std::string_view text, size_t n);

}  // namespace parvisel::tools
