/*
 * Builds small archives and plain files in a temporary directory, runs docs::extract on them, and
 * compares the text, kind, truncation flag or error string that comes back. An extraction result
 * has two layers: an empty outer optional means the path is not a document kind, while the inner
 * value holds either a Doc or an error message. The helpers extracted and failure unwrap those
 * layers for the success and error tests. Each test owns its own TempDir, so fixtures never
 * collide between tests. The size tests derive their inputs from kMemberCap and kTextCap, and call
 * docs::capped directly where the exact cut position matters.
 */
#include "core/docs/extract.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/docs/limits.hpp"
#include "tests/core/docs/zip_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace docs = parvisel::docs;
using parvisel::test::TempDir;
using parvisel::test::write_zip;
using parvisel::test::ZipMember;

namespace {

// The body goes in verbatim, so callers pass finished markup, usually from para.
std::string word(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         std::string(body) + "</w:body></w:document>";
}

// Nothing is escaped here: a caller that wants an ampersand must write it as an entity.
std::string para(std::string_view text) { return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"; }

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. After a
// mismatch it returns a default Doc, so the calling test carries on and reports its own
// comparisons too.
docs::Doc extracted(const std::filesystem::path& path) {
  auto result = docs::extract(path);
  EXPECT_TRUE(result.has_value()) << path;
  if (!result) return {};
  EXPECT_TRUE(result->has_value()) << result->error();
  return result->value_or(docs::Doc{});
}

// Both an unrecognised kind and a successful extraction give the same placeholder, which matches
// no expected message, so either one fails the comparison.
std::string failure(const std::filesystem::path& path) {
  auto result = docs::extract(path);
  if (!result || result->has_value()) return "(no failure)";
  return result->error();
}

}  // namespace

TEST(DocsExtract, WordDocumentPartsInNameOrder) {
  TempDir dir;
  auto path = dir / "letter.docx";
  // Members are stored in a different order from the expected text, so reading them in archive
  // order would fail.
  write_zip(path, {
                      {"[Content_Types].xml", "<Types/>"},
                      {"word/document.xml", word(para("Body one") + para("Body &amp; two") + "<w:p/>")},
                      {"word/header10.xml", word(para("Header ten"))},
                      {"word/footnotes.xml", word(para("A footnote"))},
                      {"word/header1.xml", word(para("Header one"))},
                      {"word/footer1.xml", word(para("Footer one"))},
                      {"word/endnotes.xml", word(para("An endnote"))},
                      {"word/comments.xml", word(para("A comment"))},
                  });
  auto doc = extracted(path);
  EXPECT_EQ(doc.kind, "docx");
  // Each non-empty paragraph ends in a newline and each member adds one more, hence the blank line
  // between parts. The self-closed paragraph adds nothing, the entity is decoded, and endnotes and
  // comments are left out.
  EXPECT_EQ(doc.text, "Footer one\n\nHeader one\n\nBody one\nBody & two\n\nHeader ten\n\nA footnote\n\n");
  EXPECT_FALSE(doc.truncated);
}

TEST(DocsExtract, SlidesInNumericOrder) {
  TempDir dir;
  std::vector<ZipMember> members;
  // Counting down defeats archive order, and going past 9 defeats plain string order, which would
  // put slide10 before slide2.
  for (int i = 12; i >= 1; --i) {
    members.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml",
                       "<p:sld><p:txBody><a:p><a:r><a:t>Slide " + std::to_string(i) +
                           "</a:t></a:r></a:p><a:p><a:r><a:t>more</a:t></a:r></a:p></p:txBody></p:sld>"});
  }
  members.push_back({"ppt/slides/_rels/slide1.xml.rels", "<Relationships>rels</Relationships>"});
  members.push_back({"ppt/slideLayouts/slideLayout1.xml", "<a:p>layout</a:p>"});
  members.push_back({"ppt/notesSlides/notesSlide1.xml", "<a:p>notes</a:p>"});
  // The upper-case extension must still be recognised and reported as lower-case pptx.
  write_zip(dir / "deck.PPTX", members);

  std::string want;
  for (int i = 1; i <= 12; ++i) want += "Slide " + std::to_string(i) + "\nmore\n\n";
  auto doc = extracted(dir / "deck.PPTX");
  EXPECT_EQ(doc.kind, "pptx");
  EXPECT_EQ(doc.text, want);
}

TEST(DocsExtract, OpenDocumentTextAndPresentation) {
  TempDir dir;
  const std::string content =
      "<office:document-content><office:body><office:text>"
      "<text:h text:outline-level=\"1\">Plan</text:h><text:p>First<text:tab/>line</text:p>"
      "<text:p/><text:list><text:list-item><text:p>Item</text:p></text:list-item></text:list>"
      "</office:text></office:body></office:document-content>";
  // Member names, unlike the file extension, are matched with case: Content.xml must not be read
  // in place of content.xml.
  write_zip(dir / "plan.odt", {{"mimetype", "application/vnd.oasis.opendocument.text", false, true},
                               {"content.xml", content},
                               {"styles.xml", "<text:p>style text</text:p>"},
                               {"Content.xml", "<text:p>wrong case</text:p>"}});
  write_zip(dir / "talk.odp", {{"content.xml", "<draw:page><text:p>Hello</text:p></draw:page>"}});

  auto odt = extracted(dir / "plan.odt");
  EXPECT_EQ(odt.kind, "opendocument");
  EXPECT_EQ(odt.text, "Plan\nFirst\tline\nItem\n\n");
  EXPECT_EQ(extracted(dir / "talk.odp").text, "Hello\n\n");
}

TEST(DocsExtract, NotADocumentKindIsLeftToTheCaller) {
  TempDir dir;
  EXPECT_FALSE(docs::extract(dir.write("notes.txt", "plain")).has_value());
  // The kind is decided from the name before the file is opened; a missing .docx gives an
  // operating system error instead.
  EXPECT_FALSE(docs::extract(dir / "missing.xlsb").has_value());
  // std::filesystem treats a leading dot as part of the stem, so this name has no extension.
  EXPECT_FALSE(docs::extract(dir.write(".docx", "hidden file without extension")).has_value());
}

TEST(DocsExtract, ContainersThatCannotBeRead) {
  TempDir dir;
  EXPECT_EQ(failure(dir.write("notes.docx", "just some text\n")), "this file is not a readable document");
  EXPECT_EQ(failure(dir.write("empty.pptx", "")), "this file is not a readable document");
  // The explicit length keeps the embedded zero bytes, which would otherwise end the string early.
  EXPECT_EQ(failure(dir.write("junk.odt", std::string("PK\x03\x04\x00\xff\xfe garbage \x00\x01", 18))),
            "this file is not a readable document");
  EXPECT_EQ(failure(dir / "missing.docx"), "No such file or directory (os error 2)");
  EXPECT_EQ(failure(dir.mkdir("folder.docx")), "this file is not a readable document");

  // An archive without any of the wanted members is an empty document, not a failure.
  write_zip(dir / "other.docx", {{"word/styles.xml", word(para("styles"))}});
  auto doc = extracted(dir / "other.docx");
  EXPECT_EQ(doc.text, "");
  EXPECT_FALSE(doc.truncated);
}

TEST(DocsExtract, MembersThatCannotBeReadWhole) {
  TempDir dir;
  // A member that inflates past 64 MiB is skipped without a trace; a locked one reads as empty,
  // also when it is that large.
  std::vector<ZipMember> members;
  members.push_back({"word/document.xml", word(para("small body"))});
  members.push_back({"word/header1.xml", "<w:p>" + std::string(docs::kMemberCap, 'a') + "</w:p>"});
  members.push_back({"word/footer1.xml", word(para("locked")), true});
  members.push_back({"word/footer2.xml", members[1].bytes, true});
  write_zip(dir / "bomb.docx", members);
  members.clear();
  EXPECT_LT(std::filesystem::file_size(dir / "bomb.docx"), 1u << 20);
  // The two leading newlines come from the two locked footers, each contributing empty text plus
  // its member newline. The oversized header adds not even that.
  EXPECT_EQ(extracted(dir / "bomb.docx").text, "\n\nsmall body\n\n");

  // A damaged stream is a failure with the reason.
  const std::string body = word(para("stored body text"));
  // The last flag stores the member uncompressed, so its text can be found in the raw archive
  // bytes.
  write_zip(dir / "damaged.docx", {{"word/document.xml", body, false, true}});
  std::string bytes = parvisel::test::slurp(dir / "damaged.docx");
  size_t at = bytes.find("stored body text");
  ASSERT_NE(at, std::string::npos);
  // A same-length change keeps every offset valid and leaves only the recorded checksum wrong.
  bytes[at] = 'S';
  auto damaged = dir.write("damaged.docx", bytes);
  EXPECT_EQ(failure(damaged), "this document is damaged: CRC error");
}

TEST(DocsExtract, HeaderSizesAreNotTrusted) {
  TempDir dir;
  // A member whose headers claim 10 bytes but that inflates to more than 64 MiB.
  std::string big = "<p>" + std::string(docs::kMemberCap, 'z') + "</p>";
  write_zip(dir / "liar.odt", {{"content.xml", big}});
  big.clear();
  big.shrink_to_fit();
  std::string bytes = parvisel::test::slurp(dir / "liar.odt");
  // The 7 is the length of the opening and closing tags. With a 64 MiB cap the size is 0x04000007,
  // found in the file as bytes 07 00 00 04.
  const uint32_t real = static_cast<uint32_t>(docs::kMemberCap + 7);
  const std::string real_le{char(real & 0xff), char(real >> 8 & 0xff), char(real >> 16 & 0xff), char(real >> 24)};
  int patched = 0;
  for (size_t at = bytes.find(real_le); at != std::string::npos; at = bytes.find(real_le, at + 1)) {
    bytes.replace(at, 4, std::string("\x0a\x00\x00\x00", 4));
    ++patched;
  }
  // Guards the fixture: a chance match elsewhere, or a missed header, would make the archive test
  // something else.
  ASSERT_EQ(patched, 2);  // local header and central directory
  dir.write("liar.odt", bytes);
  // Inflation stops at the cap: the member is skipped like one that admits its size.
  auto doc = extracted(dir / "liar.odt");
  EXPECT_EQ(doc.text, "");
}

TEST(DocsExtract, TextIsCappedAtACharacterBoundary) {
  TempDir dir;
  // 409599 letters and the member's newline: exactly the cap, returned whole.
  write_zip(dir / "full.docx", {{"word/document.xml", std::string(docs::kTextCap - 1, 'x')}});
  auto full = extracted(dir / "full.docx");
  EXPECT_EQ(full.text.size(), docs::kTextCap);
  EXPECT_FALSE(full.truncated);

  // A 4-byte character starting 2 bytes before the cut is left out whole.
  std::string text(docs::kTextCap - 2, 'y');
  text += "\xF0\x9F\x98\x80 and more";
  auto cut = docs::capped("docx", text);
  EXPECT_EQ(cut.text.size(), docs::kTextCap - 2);
  EXPECT_TRUE(cut.truncated);
  // Stray continuation bytes (text that is not UTF-8) move the cut no more than three bytes.
  auto stray = docs::capped("docx", "ab" + std::string(docs::kTextCap, '\x80'));
  // Backing up over every continuation byte would leave only the first letters; the limit gives
  // 409600 - 3 = 409597.
  EXPECT_EQ(stray.text.size(), docs::kTextCap - 3);
  EXPECT_TRUE(stray.truncated);

  // Gathering stops after the member that passes the cap.
  std::vector<ZipMember> slides;
  // Each slide yields 20001 bytes with its newline, so 20 slides give 400020 and the 21st passes
  // 409600. The letters are single bytes, so the cut lands exactly on the cap.
  for (int i = 1; i <= 40; ++i)
    slides.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml",
                      "<a:p>" + std::string(20000, static_cast<char>('a' + i % 26)) + "</a:p>"});
  write_zip(dir / "long.pptx", slides);
  auto long_deck = extracted(dir / "long.pptx");
  EXPECT_EQ(long_deck.text.size(), docs::kTextCap);
  EXPECT_TRUE(long_deck.truncated);
}
