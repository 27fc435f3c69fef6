// Office Open XML workbooks (.xlsx, .xlsm): the workbook's sheet list, shared strings and number
// formats (to tell dates from numbers), then each worksheet streamed twice, once for its used
// range and once for its text, so no sheet is ever held as a grid.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "core/docs/sheet_writer.hpp"
#include "core/docs/xml_reader.hpp"
#include "core/docs/zip_archive.hpp"
#include "core/util/decimal.hpp"

namespace parvisel::docs::sheet {

namespace {

using xml::Token;

// Compares the last segment of a relationship type, whatever stands before it: a/worksheet matches
// worksheet, but a/myworksheet and a bare worksheet do not.
bool type_is(std::string_view type, std::string_view last) {
  return type.size() > last.size() && type.ends_with(last) && type[type.size() - last.size() - 1] == '/';
}

std::string_view dir_of(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash);
}

// A relationship's target as a member name.
std::string resolve(std::string_view base_dir, std::string_view target) {
  // Collects segments as views into the two arguments and joins them at the end: base xl with
  // ../docs/a.xml gives docs/a.xml, and an empty or . segment is dropped.
  std::vector<std::string_view> parts;
  auto add = [&](std::string_view path) {
    while (!path.empty()) {
      size_t slash = path.find('/');
      std::string_view seg = path.substr(0, slash);
      if (seg == "..") {
        // A .. at the root has nothing to remove and is ignored, so the result cannot climb above
        // the archive.
        if (!parts.empty()) parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.push_back(seg);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  };
  // A target with a leading slash counts from the archive's root, so the base is not added.
  if (!target.starts_with('/')) add(base_dir);
  add(target);
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

struct Relationship {
  std::string type;
  std::string target;
};

// The relationships of one part by their id, with targets already resolved against base_dir. A
// later entry replaces an earlier one with the same id, and a parse error keeps what was read so
// far.
std::map<std::string, Relationship> relationships(std::string_view xml_bytes, std::string_view base_dir) {
  std::map<std::string, Relationship> rels;
  xml::Reader r(xml_bytes);
  for (Token t; (t = r.next()) != Token::done && t != Token::error;) {
    if ((t != Token::start && t != Token::empty) || r.local_name() != "Relationship") continue;
    if (r.attribute("TargetMode") == "External") continue;
    auto id = r.attribute("Id");
    auto target = r.attribute("Target");
    if (id && target) rels[*id] = {r.attribute("Type").value_or(""), resolve(base_dir, *target)};
  }
  return rels;
}

// What the number format of each cell style shows, by style index.
std::vector<Shown> number_styles(std::string_view xml_bytes) {
  std::map<unsigned, Shown> custom;
  std::vector<Shown> styles;
  // Cells refer to xf entries by their position inside cellXfs; those in other lists, such as
  // cellStyleXfs, would shift the indexes if they were counted.
  bool in_xfs = false;
  // A missing id, or one that does not start with digits, stays 0, which builtin_format shows as a
  // number.
  auto id_of = [](const std::optional<std::string>& s) {
    unsigned id = 0;
    if (s) std::from_chars(s->data(), s->data() + s->size(), id);
    return id;
  };
  xml::Reader r(xml_bytes);
  for (Token t; (t = r.next()) != Token::done && t != Token::error;) {
    if (t == Token::end && r.local_name() == "cellXfs") in_xfs = false;
    if (t != Token::start && t != Token::empty) continue;
    std::string_view name = r.local_name();
    if (name == "numFmt") {
      custom[id_of(r.attribute("numFmtId"))] = format_code(r.attribute("formatCode").value_or(""));
    } else if (name == "cellXfs" && t == Token::start) {
      in_xfs = true;
    } else if (name == "xf" && in_xfs) {
      unsigned id = id_of(r.attribute("numFmtId"));
      auto found = custom.find(id);
      // The workbook's own code wins over the built-in form of the same id; this relies on the
      // numFmt elements standing before cellXfs.
      styles.push_back(found != custom.end() ? found->second : builtin_format(id));
    }
  }
  return styles;
}

// All shared strings in one buffer; string i runs from offsets[i] to offsets[i + 1].
struct SharedStrings {
  std::string text;
  // Starts with 0 and gains one end per string, so it holds one more entry than there are strings.
  std::vector<size_t> offsets{0};
  std::string_view at(std::string_view index) const {
    size_t i = 0;
    auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), i);
    if (ec != std::errc{} || end != index.data() + index.size() || i + 1 >= offsets.size()) return {};
    return std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// Joins the t pieces of each si, so a string split into rich-text runs comes out whole, and leaves
// out the phonetic readings under rPh. The limit passed for each string lies kGatherCap bytes past
// its own start, not past the start of the buffer.
SharedStrings shared_strings(std::string_view xml_bytes) {
  SharedStrings strings;
  int phonetic = 0;
  bool in_t = false, in_si = false;
  xml::Reader r(xml_bytes);
  for (Token t; (t = r.next()) != Token::done && t != Token::error;) {
    std::string_view name = t == Token::text ? std::string_view{} : r.local_name();
    if (t == Token::start) {
      if (name == "si")
        in_si = true;
      else if (name == "rPh")
        ++phonetic;
      else if (name == "t")
        in_t = in_si && phonetic == 0;
    } else if (t == Token::end) {
      if (name == "si") {
        in_si = false;
        strings.offsets.push_back(strings.text.size());
      } else if (name == "rPh") {
        --phonetic;
      } else if (name == "t") {
        in_t = false;
      }
    } else if (t == Token::empty && name == "si") {
      // An empty string still takes an index; without its offset every later string would be off
      // by one.
      strings.offsets.push_back(strings.text.size());
    } else if (t == Token::text && in_t) {
      (void)xml::append_unescaped(strings.text, r.raw(), strings.offsets.back() + kGatherCap);  // bad node left out
    }
  }
  return strings;
}

// What the sheet walks need from the other parts; it is filled before the first walk and only read
// after that.
struct Workbook {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, member
  bool base_1904 = false;
  SharedStrings strings;
  std::vector<Shown> styles;
};

struct Cell {
  uint64_t col = 0;
  std::string text;
};

// "BC12" gives column 54 (counted from 0); none for anything else.
std::optional<uint64_t> column_of(std::string_view ref) {
  // Letters count as digits from 1 to 26: B gives 2, C makes it 2 * 26 + 3 = 55, and taking off 1
  // gives 54.
  uint64_t col = 0;
  size_t i = 0;
  // Seven letters stay far below the 64-bit limit; an eighth ends the loop and, not being a digit,
  // makes the reference invalid.
  while (i < ref.size() && i < 7 && ((ref[i] | 0x20) >= 'a' && (ref[i] | 0x20) <= 'z')) {
    col = col * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
    ++i;
  }
  if (i == 0 || (i < ref.size() && (ref[i] < '0' || ref[i] > '9'))) return std::nullopt;
  return col - 1;
}

// A cell's text; strings are cut to limit bytes, as a row needs no more of them.
std::string render(const Workbook& book, std::string_view type, std::optional<std::string_view> style,
                   const std::string& value, const std::string& inline_text, size_t limit) {
  if (type == "s") return std::string(book.strings.at(value).substr(0, limit));
  if (type == "inlineStr") return inline_text.substr(0, limit);
  if (type == "b") return value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
  if (type == "d") {
    std::string iso = value;
    std::ranges::replace(iso, 'T', ' ');
    return iso;
  }
  if (type == "str" || type == "e" || value.empty()) return value;
  double number = 0;
  auto [end, ec] = floating_from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc{} || end != value.data() + value.size()) return value;
  if (style) {
    size_t index = 0;
    auto [send, sec] = std::from_chars(style->data(), style->data() + style->size(), index);
    // A style index past the list, or one that does not parse, falls through to the plain number.
    if (sec == std::errc{} && index < book.styles.size()) return shown_text(number, book.styles[index], book.base_1904);
  }
  return number_text(number);
}

// Calls on_row(cells, span) for each row that has a non-empty cell, in document order. span covers
// every non-empty cell of the row; cells holds them until their text passes what the cap keeps, as
// none after that can be shown.
template <class OnRow>
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one pass over the sheet's elements
void walk_sheet(const Workbook& book, std::string_view xml_bytes, OnRow on_row) {
  // State of the current row and cell. The attributes are copied because a cell is rendered at its
  // end tag, after its value has been read.
  std::vector<Cell> cells;
  Columns span;
  size_t row_bytes = 0;
  uint64_t next_col = 0;
  std::string type, style, value, inline_text;
  bool has_style = false, in_v = false, in_is = false, in_t = false;
  int phonetic = 0;
  xml::Reader r(xml_bytes);
  for (Token t; (t = r.next()) != Token::done && t != Token::error;) {
    if (t == Token::text) {
      if (!in_v && !in_t) continue;
      (void)xml::append_unescaped(in_v ? value : inline_text, r.raw(), kGatherCap);  // bad node left out
      continue;
    }
    std::string_view name = r.local_name();
    if (t == Token::start || t == Token::empty) {
      if (name == "row") {
        cells.clear();
        span = {};
        row_bytes = 0;
        next_col = 0;
      } else if (name == "c") {
        auto ref = r.attribute("r");
        auto col = ref ? column_of(*ref) : std::nullopt;
        // A cell without a usable reference follows the one before it: after C5 it lands in column
        // 3, that is D.
        uint64_t at = col.value_or(next_col);
        next_col = at + 1;
        // An empty element has no value, but next_col has already moved past it.
        if (t == Token::empty) continue;
        cells.push_back({at, {}});
        type = r.attribute("t").value_or("n");
        auto s = r.attribute("s");
        has_style = s.has_value();
        style = s.value_or("");
        value.clear();
        inline_text.clear();
      } else if (t == Token::start) {
        if (name == "v")
          in_v = true;
        else if (name == "is")
          in_is = true;
        else if (name == "rPh")
          ++phonetic;
        else if (name == "t")
          in_t = in_is && phonetic == 0;
      }
    } else if (t == Token::end) {
      if (name == "v") {
        in_v = false;
      } else if (name == "t") {
        in_t = false;
      } else if (name == "rPh") {
        --phonetic;
      } else if (name == "is") {
        in_is = false;
      } else if (name == "c" && !cells.empty()) {
        Cell& cell = cells.back();
        // Once the row has all the text the cap keeps, only whether a cell shows anything matters.
        cell.text = render(book, type, has_style ? std::optional<std::string_view>(style) : std::nullopt, value,
                           inline_text, row_bytes >= kGatherCap ? 1 : kGatherCap);
        // Widened even for cells dropped just below, so the range stays right once the row's text
        // has reached the cap.
        if (!cell.text.empty()) span.widen(cell.col, 1);
        if (cell.text.empty() || row_bytes >= kGatherCap) {
          cells.pop_back();
        } else {
          row_bytes += cell.text.size();
        }
      } else if (name == "row") {
        // Reported at the row's end, when the span is complete; a false from on_row ends the whole
        // walk.
        if (span.any() && !on_row(cells, span)) return;
      }
    }
  }
}

Result<std::string> read_part(ZipArchive& zip, const std::string& name) {
  auto member = PARVISEL_TRY(zip.read(name));
  if (member.state == ZipArchive::Member::State::too_big) return fail("a part of it is larger than 64 MiB");
  if (member.state == ZipArchive::Member::State::refused) return fail("a part of it cannot be opened");
  return std::move(member.bytes);
}

}  // namespace

// Finds the workbook part, loads its relationships, sheet list, strings and styles, then walks
// each sheet twice. An unreadable strings or styles part fails the whole read, since cells would
// lose their text or their dates.
Result<Gathered> xlsx_text(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip)
    return fail(cannot_read(zip.error().not_zip ? "it is not an Office Open XML workbook" : zip.error().message));

  // The usual place, kept when the root relationships are absent, unreadable or name no office
  // document.
  std::string workbook_part = "xl/workbook.xml";
  if (zip->has("_rels/.rels")) {
    if (auto root = read_part(*zip, "_rels/.rels"))
      for (const auto& [id, rel] : relationships(*root, ""))
        if (type_is(rel.type, "officeDocument")) workbook_part = rel.target;
  }
  if (!zip->has(workbook_part)) return fail(cannot_read("it is not an Office Open XML workbook"));
  auto workbook_xml = read_part(*zip, workbook_part);
  if (!workbook_xml) return fail(cannot_read(workbook_xml.error()));

  const std::string_view base = dir_of(workbook_part);
  // Relationships lie in a _rels folder beside their part: xl/workbook.xml gives
  // xl/_rels/workbook.xml.rels, and workbook.xml at the root gives _rels/workbook.xml.rels.
  const std::string rels_part = (base.empty() ? std::string() : std::string(base) + "/") + "_rels/" +
                                workbook_part.substr(base.empty() ? 0 : base.size() + 1) + ".rels";
  std::map<std::string, Relationship> rels;
  if (zip->has(rels_part)) {
    auto rels_xml = read_part(*zip, rels_part);
    if (!rels_xml) return fail(cannot_read(rels_xml.error()));
    rels = relationships(*rels_xml, base);
  }

  Workbook book;
  xml::Reader r(*workbook_xml);
  for (Token t; (t = r.next()) != Token::done && t != Token::error;) {
    if (t != Token::start && t != Token::empty) continue;
    if (r.local_name() == "workbookPr") {
      auto v = r.attribute("date1904");
      book.base_1904 = v == "1" || v == "true";
    } else if (r.local_name() == "sheet") {
      auto name = r.attribute("name").value_or("");
      auto id = r.attribute("id");
      auto rel = id ? rels.find(*id) : rels.end();
      // Chart sheets and sheets without a worksheet part have no cells to give.
      if (rel == rels.end() || !type_is(rel->second.type, "worksheet")) continue;
      book.sheets.emplace_back(name, rel->second.target);
    }
  }
  for (const auto& [id, rel] : rels) {
    if (!zip->has(rel.target)) continue;
    if (type_is(rel.type, "sharedStrings")) {
      auto xml_bytes = read_part(*zip, rel.target);
      if (!xml_bytes) return fail(cannot_read(xml_bytes.error()));
      book.strings = shared_strings(*xml_bytes);
    } else if (type_is(rel.type, "styles")) {
      auto xml_bytes = read_part(*zip, rel.target);
      if (!xml_bytes) return fail(cannot_read(xml_bytes.error()));
      book.styles = number_styles(*xml_bytes);
    }
  }

  Writer out;
  std::vector<Run> runs;
  for (const auto& [name, member] : book.sheets) {
    // Checked before the next part is read, so no sheet is unpacked that could not be shown.
    if (out.full()) break;
    auto sheet = read_part(*zip, member);
    if (!sheet) continue;  // a sheet that cannot be read is left out
    // The first walk finds the columns used by any row, as each row written is padded to the same
    // range: with B and C in one row and D in another, the first gets one trailing tab and the
    // second two leading ones.
    Columns range;
    walk_sheet(book, *sheet, [&](std::vector<Cell>&, const Columns& span) {
      range.widen(span.first, span.last - span.first + 1);
      return true;
    });
    out.begin_sheet(name);
    walk_sheet(book, *sheet, [&](std::vector<Cell>& cells, const Columns&) {
      // Writer::row expects ascending columns, which the file need not give. The sort is stable,
      // so of two cells with one column the first in the file is kept.
      std::ranges::stable_sort(cells, {}, &Cell::col);
      runs.clear();
      for (const auto& c : cells)
        if (runs.empty() || runs.back().col != c.col) runs.push_back({c.col, 1, c.text});
      out.row(runs, range);
      return !out.full();
    });
    out.end_sheet();
  }
  Gathered gathered = out.take();
  // take() gives false here, so the flag is set afterwards, from whether the archive's budget ran
  // out.
  gathered.cut_short = zip->budget_spent();
  return gathered;
}

}  // namespace parvisel::docs::sheet
