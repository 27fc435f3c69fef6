#include "core/docs/sheet_writer.hpp"

namespace parvisel::docs::sheet {

void Writer::begin_sheet(std::string_view name) {
  append_within(text_, "## ");
  append_within(text_, name);
  append_within(text_, "\n");
}

void Writer::end_sheet() { append_within(text_, "\n"); }

void Writer::tabs(uint64_t n) {
  // A wide range of empty cells cannot grow the text past what the cap keeps.
  append_within(text_, static_cast<size_t>(std::min<uint64_t>(n, kGatherCap)), '\t');
}

void Writer::row(std::span<const Run> runs, const Columns& columns) {
  if (runs.empty() || !columns.any()) return;
  uint64_t at = 0;  // the column, counted from the range's first, that the text has reached
  for (const Run& run : runs) {
    for (uint64_t k = 0; k < run.count; ++k) {
      const uint64_t col = run.col + k - columns.first;
      if (col > at) tabs(col - at);
      at = col;
      append_within(text_, run.text);
      if (full()) return;
    }
  }
  tabs(columns.last - columns.first - at);
  append_within(text_, "\n");
}

}  // namespace parvisel::docs::sheet
