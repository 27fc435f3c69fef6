// Legacy binary workbooks (.xls), inside the reader program: freexl can crash on a damaged file.
// freexl gives the sheets, their size and their text cells; the cells it leaves empty or shows
// without their number format (formula results, numbers, booleans, errors) come from the records.
#include "core/docs/main/xls_reader.hpp"

#include <freexl.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/docs/main/memory_guard.hpp"
#include "core/docs/main/xls_records.hpp"
#include "core/docs/sheet_writer.hpp"

namespace parvisel::docs::sheet {

namespace {

std::string freexl_reason(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return std::string(reader::kTooMuchMemory);
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE: return "it is not an Excel 97-2003 workbook";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR: return "it is not an Excel 97-2003 workbook, or it is cut short";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "it holds no workbook";
    case FREEXL_UNSUPPORTED_CHARSET:
    case FREEXL_INVALID_CHARACTER: return "its character set is not supported";
    case FREEXL_FILE_NOT_FOUND: return "the file could not be opened";
    default: return "the workbook is damaged";
  }
}

struct Closer {
  void operator()(const void* handle) const { freexl_close(handle); }
};

// A cell as freexl shows it, held by freexl or made in storage; with only_text, numbers and dates
// are left to the records.
std::string_view freexl_text(const void* xls, unsigned row, unsigned short col, bool only_text, std::string& storage) {
  FreeXL_CellValue value{};
  if (freexl_get_cell_value(xls, row, col, &value) != FREEXL_OK) return {};
  switch (value.type) {
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT: return value.value.text_value ? value.value.text_value : "";
    case FREEXL_CELL_INT:
      if (only_text) return {};
      storage = std::to_string(value.value.int_value);
      return storage;
    case FREEXL_CELL_DOUBLE:
      if (only_text) return {};
      storage = number_text(value.value.double_value);
      return storage;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      if (only_text || !value.value.text_value) return {};
      return value.value.text_value;
    default: return {};
  }
}

// The active sheet of freexl with the cells read from its records laid over it.
class SheetCells {
 public:
  SheetCells(const void* xls, unsigned rows, unsigned short cols, const xls::Book* book,
             std::span<const xls::Cell> records)
      : xls_(xls), rows_(rows), cols_(cols), book_(book), records_(records) {
    if (!records_.empty()) rows_ = std::max<unsigned>(rows_, records_.back().row + 1u);
  }

  unsigned rows() const { return rows_; }

  // Calls visit(col, text) for each non-empty cell of the row in column order until it returns false;
  // the text lasts until visit returns. A cell read from the records stands over freexl's.
  template <class Visit>
  void row(unsigned r, Visit visit) const {
    auto row_of = [](const xls::Cell& c) -> unsigned { return c.row; };
    auto [first, last] = std::ranges::equal_range(records_, r, {}, row_of);
    std::string storage;
    unsigned col = 0;
    auto next_freexl = [&](unsigned limit) {
      for (; col < limit && col < cols_; ++col) {
        std::string_view text = freexl_text(xls_, r, static_cast<unsigned short>(col), book_ != nullptr, storage);
        if (!text.empty() && !visit(col, text)) return false;
      }
      return true;
    };
    for (auto it = first; it != last; ++it) {
      if (std::next(it) != last && std::next(it)->col == it->col) continue;  // the last record of a cell counts
      if (!next_freexl(it->col)) return;
      std::string_view text = book_->text(*it, storage);
      if (!text.empty() && !visit(it->col, text)) return;
      col = std::max<unsigned>(col, it->col + 1u);
    }
    next_freexl(cols_);
  }

 private:
  const void* xls_;
  unsigned rows_;
  unsigned short cols_;
  const xls::Book* book_;
  std::span<const xls::Cell> records_;
};

}  // namespace

Result<std::string> xls_sheets_text(const char* path) {
  const void* raw = nullptr;
  int rc = freexl_open(path, &raw);
  std::unique_ptr<const void, Closer> xls(raw);
  if (rc != FREEXL_OK) return fail(freexl_reason(rc));
  unsigned int info = 0;
  if (freexl_get_info(raw, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
    return fail("it is protected by a password");
  unsigned int sheets = 0;
  if (freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK) return fail("the workbook is damaged");
  auto book = xls::Book::open(path);

  Writer out;
  std::vector<std::pair<unsigned, std::string>> cells;
  std::vector<Run> runs;
  // Sheets are addressed by 16-bit index; a workbook claiming more must not wrap around to the first.
  for (unsigned int i = 0; i < sheets && i <= 0xFFFF && !out.full(); ++i) {
    const auto s = static_cast<unsigned short>(i);
    const char* name = nullptr;
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_get_worksheet_name(raw, s, &name) != FREEXL_OK || freexl_select_active_worksheet(raw, s) != FREEXL_OK ||
        freexl_worksheet_dimensions(raw, &rows, &cols) != FREEXL_OK)
      continue;
    auto records = book ? book->cells(name ? name : "") : std::nullopt;
    const SheetCells sheet(raw, rows, cols, records ? &*book : nullptr,
                           records ? std::span<const xls::Cell>(*records) : std::span<const xls::Cell>());

    Columns range;
    for (unsigned r = 0; r < sheet.rows(); ++r)
      sheet.row(r, [&](unsigned col, std::string_view) {
        range.widen(col, 1);
        return true;
      });

    out.begin_sheet(name ? name : "");
    for (unsigned r = 0; r < sheet.rows() && range.any() && !out.full(); ++r) {
      cells.clear();
      size_t bytes = 0;
      // Cells come in column order, so none after the text passes what the cap keeps can be shown.
      sheet.row(r, [&](unsigned col, std::string_view text) {
        bytes += text.size();
        cells.emplace_back(col, text.substr(0, kGatherCap));
        return bytes < kGatherCap;
      });
      runs.clear();
      for (const auto& [col, text] : cells) runs.push_back({col, 1, text});
      out.row(runs, range);
    }
    out.end_sheet();
  }
  return std::move(out.take().text);
}

}  // namespace parvisel::docs::sheet
