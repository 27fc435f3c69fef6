/*
 * Turns the XML members of a zip container into plain text. The archive's names are filtered and
 * sorted, then each member is inflated and run through the XML reader, whose tokens append to one
 * shared string. The caps are checked along the way, so a huge document stops early with the text
 * gathered so far.
 */
#include "core/docs/zip_text.hpp"

#include <algorithm>

#include "core/docs/limits.hpp"
#include "core/docs/xml_reader.hpp"
#include "core/docs/zip_archive.hpp"

namespace parvisel::docs {

void append_xml_text(std::string& out, std::string_view bytes, std::span<const std::string_view> blocks, size_t limit) {
  auto is_block = [&](std::string_view name) { return std::ranges::find(blocks, name) != blocks.end(); };
  xml::Reader reader(bytes);
  for (;;) {
    // Checked before every token, so the single '\n' or '\t' added below cannot push the text past
    // limit.
    if (out.size() >= limit) return;
    switch (reader.next()) {
      case xml::Token::text:
        (void)xml::append_unescaped(out, reader.raw(), limit);  // a node with an unknown entity is left out
        break;
      case xml::Token::end:
        // Only an end tag counts: an empty-element block such as <w:p/> adds no line break.
        if (is_block(reader.local_name())) out += '\n';
        break;
      case xml::Token::empty:
        if (reader.local_name() == "tab")
          out += '\t';
        else if (reader.local_name() == "br")
          out += '\n';
        break;
      case xml::Token::start:
      case xml::Token::cdata:
      case xml::Token::other: break;
      case xml::Token::done:
      case xml::Token::error: return;
    }
  }
}

std::string xml_text(std::string_view bytes, std::span<const std::string_view> blocks, size_t limit) {
  std::string out;
  append_xml_text(out, bytes, blocks, limit);
  return out;
}

bool docx_part(std::string_view name) {
  return name == "word/document.xml" || name.starts_with("word/footnotes") || name.starts_with("word/header") ||
         name.starts_with("word/footer");
}

Result<Gathered> zip_text(const std::filesystem::path& path, const std::function<bool(std::string_view)>& filter,
                          std::span<const std::string_view> blocks) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    if (archive.error().not_zip) return fail("this file is not a readable document");
    return fail(archive.error().message);
  }
  std::vector<std::string> wanted;
  for (const auto& name : archive->names())
    if (filter(name)) wanted.push_back(name);
  // Comparing lengths first puts "word/header2.xml" before "word/header10.xml", which plain byte
  // order would reverse.
  std::ranges::stable_sort(wanted, [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });

  Gathered gathered;
  for (const auto& name : wanted) {
    auto member = PARVISEL_TRY(archive->read(name));
    // An oversized member is skipped without a line break. A refused one has no bytes, so it still
    // adds its "\n" below.
    if (member.state == ZipArchive::Member::State::too_big) continue;
    append_xml_text(gathered.text, member.bytes, blocks, kGatherCap);
    append_within(gathered.text, "\n");
    if (gathered.text.size() > kTextCap) break;
  }
  // Reports only a spent inflation budget; stopping at kTextCap shows in the text's length
  // instead.
  gathered.cut_short = archive->budget_spent();
  return gathered;
}

}  // namespace parvisel::docs
