#include "core/tools/diff.hpp"

#include <algorithm>
#include <vector>

#include "core/tools/line_diff.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

constexpr size_t kContext = 3;

// A run of changed lines: `deleted` lines of the old text from line0 replaced by `inserted` lines of
// the new text from line1 (0-based).
struct Change {
  size_t line0, deleted, line1, inserted;
};

std::vector<Change> changes_of(const LineEdit& edit) {
  std::vector<Change> changes;
  const size_t n = edit.deleted.size(), m = edit.inserted.size();
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && !edit.deleted[i] && !edit.inserted[j]) {
      ++i, ++j;
      continue;
    }
    Change c{i, 0, j, 0};
    while (i < n && edit.deleted[i]) ++i, ++c.deleted;
    while (j < m && edit.inserted[j]) ++j, ++c.inserted;
    changes.push_back(c);
  }
  return changes;
}

// The text that cut_head would make of everything added, without keeping what the cut leaves out:
// a rewrite of a large file makes a diff many times the preview's size.
class CutText {
 public:
  void add(std::string_view part) {
    total_ += part.size();
    if (kept_.size() <= kPreviewLimit) kept_.append(part.substr(0, kPreviewLimit + 1 - kept_.size()));
  }
  void add(char c) { add(std::string_view(&c, 1)); }
  std::string take() { return cut(kept_, total_); }

  // The head of a text of `total` bytes that starts with `kept` (at least kPreviewLimit + 1 bytes of
  // it when it is longer than that).
  static std::string cut(std::string_view kept, size_t total) {
    if (total <= kPreviewLimit) return std::string(kept);
    std::string_view head = text::cut_at_char_boundary(kept, kPreviewLimit);
    return std::string(head) + "\n" + text::left_out_note(total - head.size());
  }

 private:
  std::string kept_;
  size_t total_ = 0;
};

// "start,count" as diff -u writes it: the count is left out for one line, and an empty range names
// the line before it.
void append_range(CutText& out, size_t first, size_t count) {
  if (count == 0) {
    out.add(std::to_string(first) + ",0");
  } else {
    out.add(std::to_string(first + 1));
    if (count != 1) out.add("," + std::to_string(count));
  }
}

void append_line(CutText& out, char mark, std::string_view line) {
  out.add(mark);
  out.add(line);
  if (!line.ends_with('\n')) out.add("\n\\ No newline at end of file\n");
}

}  // namespace

std::string cut_head(std::string_view text) { return CutText::cut(text, text.size()); }

std::string diff(std::string_view shown, std::optional<std::string_view> old_text, std::string_view new_text) {
  const auto a = split_lines(old_text.value_or(""));
  const auto b = split_lines(new_text);
  const auto changes = changes_of(diff_lines(a, b));
  if (changes.empty()) return "";

  CutText out;
  out.add(old_text ? "--- a/" + std::string(shown) + "\n" : std::string("--- /dev/null\n"));
  out.add("+++ b/" + std::string(shown) + "\n");
  for (size_t first = 0; first < changes.size();) {
    // Changes at most 2 * kContext unchanged lines apart share a hunk.
    size_t last = first;
    while (last + 1 < changes.size() &&
           changes[last + 1].line0 - (changes[last].line0 + changes[last].deleted) <= 2 * kContext)
      ++last;
    const Change& head = changes[first];
    const Change& tail = changes[last];
    const size_t lead = std::min(head.line0, kContext);
    const size_t end0 = tail.line0 + tail.deleted;
    const size_t trail = std::min(a.size() - end0, kContext);
    const size_t start0 = head.line0 - lead, start1 = head.line1 - lead;
    const size_t count0 = end0 + trail - start0;
    const size_t count1 = tail.line1 + tail.inserted + trail - start1;

    out.add("@@ -");
    append_range(out, start0, count0);
    out.add(" +");
    append_range(out, start1, count1);
    out.add(" @@\n");
    size_t i = start0;
    for (size_t c = first; c <= last; ++c) {
      for (; i < changes[c].line0; ++i) append_line(out, ' ', a[i]);
      for (size_t k = 0; k < changes[c].deleted; ++k) append_line(out, '-', a[i++]);
      for (size_t k = 0; k < changes[c].inserted; ++k) append_line(out, '+', b[changes[c].line1 + k]);
    }
    for (; i < end0 + trail; ++i) append_line(out, ' ', a[i]);
    first = last + 1;
  }
  return out.take();
}

}  // namespace parvisel::tools
