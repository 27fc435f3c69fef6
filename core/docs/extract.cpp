/*
 * Turns a document into plain text of at most kTextCap bytes. The kind comes from path, and it
 * picks the reader: PDF, zipped XML or spreadsheet. Each reader's text passes through capped,
 * which shortens it and marks it truncated.
 */
#include "core/docs/extract.hpp"

#include <algorithm>
#include <array>

#include "core/docs/kind.hpp"
#include "core/docs/limits.hpp"
#include "core/docs/reader.hpp"
#include "core/docs/sheets.hpp"
#include "core/docs/zip_text.hpp"
#include "core/util/text.hpp"

namespace parvisel::docs {

Doc capped(std::string kind, std::string text, bool cut_short) {
  Doc doc{std::move(kind), std::move(text), cut_short};
  if (doc.text.size() > kTextCap) {
    // At most three bytes back: a run of stray continuation bytes must not empty the text.
    doc.text.resize(std::max(text::cut_at_char_boundary(doc.text, kTextCap).size(), kTextCap - 3));
    // Set here as well, since the reader may have finished whole and only the cap shortened the
    // text.
    doc.truncated = true;
  }
  return doc;
}

std::optional<Result<Doc>> extract(const std::filesystem::path& path, const std::filesystem::path& source) {
  auto kind = kind_of(path.native());
  // Nullopt means the kind is not known; a document of a known kind that fails to read gives an
  // error inside the Result.
  if (!kind) return std::nullopt;
  // A given source supplies the bytes, while the kind still follows path.
  const std::filesystem::path& bytes = source.empty() ? path : source;

  auto from_zip = [&](auto filter, std::span<const std::string_view> blocks) -> Result<Doc> {
    auto gathered = PARVISEL_TRY(zip_text(bytes, filter, blocks));
    return capped(std::string(*kind), std::move(gathered.text), gathered.cut_short);
  };
  static constexpr std::array<std::string_view, 1> p{"p"};
  static constexpr std::array<std::string_view, 2> p_h{"p", "h"};

  if (*kind == "pdf") {
    auto text = PARVISEL_TRY(pdf_text(bytes));
    return capped("pdf", std::move(text.text), text.cut_short);
  }
  if (*kind == "docx") return from_zip(docx_part, p);
  if (*kind == "pptx")
    return from_zip([](std::string_view n) { return n.starts_with("ppt/slides/slide") && n.ends_with(".xml"); }, p);
  if (*kind == "opendocument") return from_zip([](std::string_view n) { return n == "content.xml"; }, p_h);
  auto text = PARVISEL_TRY(sheet_text(path, bytes));
  return capped("spreadsheet", std::move(text.text), text.cut_short);
}

}  // namespace parvisel::docs
