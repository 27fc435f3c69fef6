#pragma once
// A shortest-edit line comparison (Myers' O(ND) search with linear space).
#include <string_view>
#include <vector>

namespace parvisel::tools {

// The lines of text, each with its "\n"; the last one may lack it.
std::vector<std::string_view> split_lines(std::string_view text);

// Which lines of a are deleted and which lines of b inserted; the rest pair up in order.
struct LineEdit {
  std::vector<char> deleted;   // one per line of a
  std::vector<char> inserted;  // one per line of b
};

// A shortest edit while the search stays cheap; past a cost bound (thousands of changed lines in
// long texts) it settles for a near-shortest one. Its total work is bounded: past that bound what is
// left is paired at equal lines found in one pass, and last replaced whole, so that on texts within
// the 2 MiB a change may have it never runs for more than a fraction of a second. The edit is always
// exact; only its length may grow on such texts.
LineEdit diff_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);

}  // namespace parvisel::tools
