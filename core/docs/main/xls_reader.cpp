// Legacy binary workbooks (.xls) through freexl, inside the reader program: freexl can crash on a
// damaged file. freexl gives formula cells no value, so they read as empty.
#include "core/docs/main/xls_reader.hpp"

#include <freexl.h>

#include <memory>
#include <vector>

#include "core/docs/sheet_writer.hpp"

namespace parvisel::docs::sheet {

namespace {

std::string freexl_reason(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY:
      return "there is not enough memory to read it";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
      return "it is not an Excel 97-2003 workbook";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
      return "it is not an Excel 97-2003 workbook, or it is cut short";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "it holds no workbook";
    case FREEXL_UNSUPPORTED_CHARSET:
    case FREEXL_INVALID_CHARACTER:
      return "its character set is not supported";
    case FREEXL_FILE_NOT_FOUND:
      return "the file could not be opened";
    default:
      return "the workbook is damaged";
  }
}

struct Closer {
  void operator()(const void* handle) const { freexl_close(handle); }
};

std::string cell_text(const void* xls, unsigned row, unsigned short col) {
  FreeXL_CellValue value{};
  if (freexl_get_cell_value(xls, row, col, &value) != FREEXL_OK) return {};
  switch (value.type) {
    case FREEXL_CELL_INT:
      return std::to_string(value.value.int_value);
    case FREEXL_CELL_DOUBLE:
      return number_text(value.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return value.value.text_value ? value.value.text_value : "";
    default:
      return {};
  }
}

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
  if (freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK)
    return fail("the workbook is damaged");

  Writer out;
  std::vector<std::string> cells;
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

    Columns range;
    for (unsigned r = 0; r < rows; ++r)
      for (unsigned short c = 0; c < cols; ++c)
        if (!cell_text(raw, r, c).empty()) range.widen(c, 1);

    out.begin_sheet(name ? name : "");
    for (unsigned r = 0; r < rows && range.any(); ++r) {
      cells.clear();
      runs.clear();
      for (unsigned short c = 0; c < cols; ++c) cells.push_back(cell_text(raw, r, c));
      for (unsigned short c = 0; c < cols; ++c)
        if (!cells[c].empty()) runs.push_back({c, 1, cells[c]});
      out.row(runs, range);
      if (out.full()) break;
    }
    out.end_sheet();
  }
  return std::move(out.take().text);
}

}  // namespace parvisel::docs::sheet
