#pragma once
// Shared by the spreadsheet readers: the text being gathered, row rendering and cell values.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/docs/gathered.hpp"
#include "core/docs/limits.hpp"
#include "core/docs/number_format.hpp"
#include "core/util/result.hpp"

namespace parvisel::docs::sheet {

// A run of equal, non-empty cells in one row: count cells from column col.
struct Run {
  uint64_t col = 0;
  uint64_t count = 1;
  std::string_view text;
};

// The used range's columns: the span of the non-empty cells.
struct Columns {
  uint64_t first = UINT64_MAX;
  uint64_t last = 0;
  bool any() const { return first != UINT64_MAX; }
  void widen(uint64_t col, uint64_t count) {
    first = std::min(first, col);
    last = std::max(last, col + count - 1);
  }
};

// The text of a workbook, which never grows past kGatherCap bytes.
class Writer {
 public:
  // Once true, nothing more is wanted: no further rows, no further sheets.
  bool full() const { return text_.size() > kTextCap; }
  void begin_sheet(std::string_view name);
  void end_sheet();
  // One row of the range: runs in column order, each cell between the range's columns; empty cells
  // render empty and an all-empty row (no runs) adds nothing.
  void row(std::span<const Run> runs, const Columns& columns);
  Gathered take() { return {std::move(text_), false}; }

 private:
  void tabs(uint64_t n);
  std::string text_;
};

// The failure text for a workbook that cannot be read, with its reason.
inline std::string cannot_read(std::string_view reason) {
  return "this spreadsheet could not be read: " + std::string(reason);
}

// Legacy workbooks go through the reader program.
Result<Gathered> xls_text(const std::filesystem::path& path);
Result<Gathered> xlsx_text(const std::filesystem::path& path);
Result<Gathered> ods_text(const std::filesystem::path& path);

}  // namespace parvisel::docs::sheet
