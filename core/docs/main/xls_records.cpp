#include "core/docs/main/xls_records.hpp"

#include <glib-object.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <span>

#include "core/util/text.hpp"

namespace parvisel::docs::sheet::xls {

namespace {

// Record types of the BIFF8 workbook stream.
enum : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kXf = 0x00E0,
  kNumber = 0x0203,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kArray = 0x0221,
  kTable = 0x0236,
  kRk = 0x027E,
  kFormat = 0x041E,
  kSharedFormula = 0x04BC,
  kBof = 0x0809,
};
constexpr uint16_t kBiff8 = 0x0600;
constexpr uint16_t kGlobals = 0x0005;
constexpr uint16_t kWorksheet = 0x0010;
// A formula whose stored value is only a placeholder, to be worked out when the file is opened.
constexpr uint16_t kCalcOnLoad = 0x0002;

using Bytes = std::span<const uint8_t>;

uint16_t u16(Bytes b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t u32(Bytes b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }
double f64(Bytes b, size_t at) {
  uint64_t bits = u32(b, at) | static_cast<uint64_t>(u32(b, at + 4)) << 32;
  return std::bit_cast<double>(bits);
}

// A number packed in 30 bits: an integer or the high bits of a double, optionally times 100.
double rk_number(uint32_t rk) {
  double value = (rk & 2) ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                          : std::bit_cast<double>(static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32);
  return (rk & 1) ? value / 100 : value;
}

std::string_view error_name(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return {};
  }
}

// The records of the workbook stream, one after another from where it was put.
class Records {
 public:
  explicit Records(GsfInput* input) : input_(input) {}

  bool seek(uint32_t offset) {
    return offset < gsf_input_size(input_) && !gsf_input_seek(input_, offset, G_SEEK_SET) &&
           gsf_input_tell(input_) == static_cast<gsf_off_t>(offset);
  }

  // False at the end of the stream or at a record cut short.
  bool next() {
    uint8_t header[4];
    if (gsf_input_remaining(input_) < 4 || !gsf_input_read(input_, 4, header)) return false;
    type_ = static_cast<uint16_t>(header[0] | header[1] << 8);
    const size_t size = static_cast<size_t>(header[2] | header[3] << 8);
    data_.resize(size);
    if (size == 0) return true;
    return gsf_input_remaining(input_) >= static_cast<gsf_off_t>(size) && gsf_input_read(input_, size, data_.data());
  }

  uint16_t type() const { return type_; }
  Bytes data() const { return data_; }

 private:
  GsfInput* input_;
  uint16_t type_ = 0;
  std::vector<uint8_t> data_;
};

// A string of the stream: 8-bit (Latin-1) or UTF-16 characters that may go on in CONTINUE records,
// each of which starts with its own width flag.
class StringReader {
 public:
  // The string whose character count (16-bit when long_count, else 8-bit) starts at data[at].
  void start(Bytes data, size_t at, bool long_count) {
    units_.clear();
    left_ = 0;
    const size_t header = long_count ? 3 : 2;
    if (data.size() < at + header) return;
    left_ = long_count ? u16(data, at) : data[at];
    const uint8_t flags = data[at + header - 1];
    at += header;
    if (flags & 0x08) at += 2;  // a count of formatting runs, which follow the characters
    if (flags & 0x04) at += 4;  // the size of East Asian phonetic data, likewise
    take_chars(data, at, flags & 0x01);
  }
  // A CONTINUE record that carries the rest.
  void go_on(Bytes data) {
    if (!data.empty()) take_chars(data, 1, data[0] & 0x01);
  }
  bool done() const { return left_ == 0; }
  std::string utf8() const {
    std::string out;
    for (size_t i = 0; i < units_.size(); ++i) {
      char32_t cp = units_[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units_.size() && units_[i + 1] >= 0xDC00 && units_[i + 1] <= 0xDFFF)
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units_[++i] - 0xDC00);
      else if (cp >= 0xD800 && cp <= 0xDFFF)
        cp = 0xFFFD;
      text::append_utf8(out, cp);
    }
    return out;
  }

 private:
  void take_chars(Bytes data, size_t at, bool wide) {
    const size_t width = wide ? 2 : 1;
    while (left_ > 0 && at + width <= data.size()) {
      units_.push_back(wide ? u16(data, at) : data[at]);
      at += width;
      --left_;
    }
  }
  std::u16string units_;
  size_t left_ = 0;
};

}  // namespace

void Book::Unref::operator()(void* object) const {
  if (object) g_object_unref(object);
}

std::optional<Book> Book::open(const char* path) {
  gsf_init();
  GError* error = nullptr;
  std::unique_ptr<GsfInput, Unref> file(gsf_input_stdio_new(path, &error));
  g_clear_error(&error);
  if (!file) return std::nullopt;
  std::unique_ptr<GsfInfile, Unref> ole(gsf_infile_msole_new(file.get(), &error));
  g_clear_error(&error);
  if (!ole) return std::nullopt;

  Book book;
  book.ole_.reset(ole.release());
  book.stream_.reset(gsf_infile_child_by_name(book.ole_.get(), "Workbook"));
  if (!book.stream_) return std::nullopt;

  Records records(book.stream_.get());
  if (!records.next() || records.type() != kBof || records.data().size() < 4 || u16(records.data(), 0) != kBiff8 ||
      u16(records.data(), 2) != kGlobals)
    return std::nullopt;
  std::map<uint16_t, Shown> formats;
  std::vector<uint16_t> xf_formats;
  StringReader string;
  while (records.next() && records.type() != kEof) {
    Bytes data = records.data();
    switch (records.type()) {
      case kFilePass: return std::nullopt;  // the rest is encrypted
      case kDateMode:
        if (data.size() >= 2) book.base_1904_ = u16(data, 0) == 1;
        break;
      case kFormat:
        if (data.size() >= 2) {
          string.start(data, 2, true);
          formats[u16(data, 0)] = format_code(string.utf8());
        }
        break;
      case kXf:
        if (data.size() >= 4) xf_formats.push_back(u16(data, 2));
        break;
      case kBoundSheet:
        if (data.size() >= 8 && data[5] == 0) {  // worksheets; charts and macros hold no cells
          string.start(data, 6, false);
          book.sheets_.push_back({string.utf8(), u32(data, 0)});
        }
        break;
      default: break;
    }
  }
  for (uint16_t id : xf_formats) {
    auto found = formats.find(id);
    book.xf_shown_.push_back(found != formats.end() ? found->second : builtin_format(id));
  }
  return book;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one pass over the sheet's records
std::optional<std::vector<Cell>> Book::cells(std::string_view sheet_name) {
  auto sheet = std::ranges::find(sheets_, sheet_name, &Sheet::name);
  if (sheet == sheets_.end()) return std::nullopt;
  texts_.clear();
  Records records(stream_.get());
  if (!records.seek(sheet->offset) || !records.next() || records.type() != kBof || records.data().size() < 4 ||
      u16(records.data(), 2) != kWorksheet)
    return std::nullopt;

  std::vector<Cell> cells;
  int depth = 1;                  // charts drawn on the sheet bring substreams of their own
  std::optional<size_t> waiting;  // a formula whose text result is still to come
  bool continuing = false;        // that text goes on in CONTINUE records
  StringReader string;
  auto end_text = [&] {
    if (waiting) texts_[cells[*waiting].text] = string.utf8();
    waiting.reset();
    continuing = false;
  };
  while (records.next()) {
    const uint16_t type = records.type();
    Bytes data = records.data();
    if (type == kBof) {
      ++depth;
      continue;
    }
    if (type == kEof) {
      if (--depth == 0) break;
      continue;
    }
    if (depth != 1) continue;
    if (continuing && type == kContinue) {
      string.go_on(data);
      if (string.done()) end_text();
      continue;
    }
    if (continuing) end_text();
    if (type == kString && waiting) {
      string.start(data, 0, true);
      continuing = true;
      if (string.done()) end_text();
      continue;
    }
    // The text result follows its formula, after any records that share or extend the formula.
    if (waiting && type != kSharedFormula && type != kArray && type != kTable) waiting.reset();

    // Cell records start with the row and the column.
    auto add = [&](size_t col_offset = 0) -> Cell& {
      Cell& cell = cells.emplace_back();
      cell.row = u16(data, 0);
      cell.col = static_cast<uint16_t>(u16(data, 2) + col_offset);
      return cell;
    };
    switch (type) {
      case kNumber:
        if (data.size() >= 14) {
          Cell& cell = add();
          cell.xf = u16(data, 4);
          cell.number = f64(data, 6);
        }
        break;
      case kRk:
        if (data.size() >= 10) {
          Cell& cell = add();
          cell.xf = u16(data, 4);
          cell.number = rk_number(u32(data, 6));
        }
        break;
      case kMulRk:
        for (size_t i = 0; data.size() >= 6 && 4 + 6 * i + 6 <= data.size() - 2; ++i) {
          Cell& cell = add(i);
          cell.xf = u16(data, 4 + 6 * i);
          cell.number = rk_number(u32(data, 6 + 6 * i));
        }
        break;
      case kBoolErr:
        if (data.size() >= 8) {
          Cell& cell = add();
          cell.xf = u16(data, 4);
          cell.kind = data[7] ? Cell::Kind::error : Cell::Kind::boolean;
          cell.code = data[6];
        }
        break;
      case kFormula: {
        if (data.size() < 20 || (u16(data, 14) & kCalcOnLoad)) break;
        const bool number = u16(data, 12) != 0xFFFF;
        if (!number && data[6] == 3) break;  // an empty text
        Cell& cell = add();
        cell.xf = u16(data, 4);
        if (number) {
          cell.number = f64(data, 6);
        } else if (data[6] == 0) {
          cell.kind = Cell::Kind::text;
          cell.text = static_cast<uint32_t>(texts_.size());
          texts_.emplace_back();
          waiting = cells.size() - 1;
        } else {
          cell.kind = data[6] == 1 ? Cell::Kind::boolean : Cell::Kind::error;
          cell.code = data[8];
        }
        break;
      }
      default: break;
    }
  }
  if (continuing) end_text();
  std::ranges::stable_sort(cells,
                           [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  return cells;
}

std::string_view Book::text(const Cell& cell, std::string& storage) const {
  switch (cell.kind) {
    case Cell::Kind::number:
      return storage = shown_text(cell.number, cell.xf < xf_shown_.size() ? xf_shown_[cell.xf] : Shown::number,
                                  base_1904_);
    case Cell::Kind::boolean: return cell.code ? "TRUE" : "FALSE";
    case Cell::Kind::error: return error_name(cell.code);
    case Cell::Kind::text: return cell.text < texts_.size() ? std::string_view(texts_[cell.text]) : std::string_view();
  }
  return {};
}

}  // namespace parvisel::docs::sheet::xls
