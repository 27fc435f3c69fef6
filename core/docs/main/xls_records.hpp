#pragma once
// The cells of a legacy (BIFF8) workbook that freexl leaves empty or shows without their number
// format: formula results (the values the file stores with each formula), numbers, booleans and error
// values. Read from the workbook stream through libgsf's compound-file reader; text cells are left to
// freexl. One Book belongs to one thread.
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/docs/number_format.hpp"

namespace parvisel::docs::sheet::xls {

struct Cell {
  enum class Kind : uint8_t { number, boolean, error, text };
  uint16_t row = 0;
  uint16_t col = 0;
  uint16_t xf = 0;     // the cell's format record
  Kind kind = Kind::number;
  uint8_t code = 0;    // boolean or error code
  double number = 0;
  uint32_t text = 0;   // index of a formula's text result
};

class Book {
 public:
  // None when the file is not a BIFF8 workbook that can be read this way (older, encrypted, not a
  // compound file); freexl's reading then stands alone.
  static std::optional<Book> open(const char* path);

  // The cells of the worksheet with this name by row, then column; none when there is no such
  // worksheet or its records cannot be found. Their text holds until the next call.
  std::optional<std::vector<Cell>> cells(std::string_view sheet_name);

  // A cell as shown: numbers by their format, TRUE or FALSE, an error's name, a formula's text. The
  // text is held by the book or made in storage.
  std::string_view text(const Cell& cell, std::string& storage) const;

 private:
  struct Unref {
    void operator()(void* object) const;
  };
  struct Sheet {
    std::string name;
    uint32_t offset = 0;  // of its first record in the stream
  };

  std::unique_ptr<GsfInfile, Unref> ole_;
  std::unique_ptr<GsfInput, Unref> stream_;  // the workbook stream, inside ole_
  std::vector<Sheet> sheets_;
  std::vector<Shown> xf_shown_;  // by format record
  bool base_1904_ = false;
  std::vector<std::string> texts_;
};

}  // namespace parvisel::docs::sheet::xls
