/*
 * Pins how a path string becomes an extension, a document kind and an image type. Each test walks
 * a table of inputs and wanted values, so a new rule needs just one more row. The image test also
 * passes the leading bytes of the content; the other two work from the path alone, and no test
 * creates a file.
 */
#include "core/docs/kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace docs = parvisel::docs;
using namespace std::string_literals;

TEST(DocsKind, ExtensionOfTheLastComponent) {
  // An empty extension differs from none: "notes." gives "", while a name without a dot, or with
  // just a leading one, gives nullopt. Lowercasing reaches beyond ASCII, and the invalid byte 0xFF
  // comes back as U+FFFD, the bytes EF BF BD.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"report.PDF", "pdf"},
      {"a/b/archive.tar.docx", "docx"},
      {"dir.d/README", std::nullopt},
      {".pdf", std::nullopt},
      {"x/.profile", std::nullopt},
      {"notes.", ""},
      {"folder.ODT/", "odt"},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"Ärger.ÄXT", "äxt"},
      {"bad.p\xff", "p\xef\xbf\xbd"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(docs::ext_of(path), want) << path;
}

TEST(DocsKind, KindByExtension) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"report.PDF", "pdf"},     {"report.pdf", "pdf"},     {".pdf", std::nullopt},     {"archive.tar.docx", "docx"},
      {"deck.pptx", "pptx"},     {"a.odt", "opendocument"}, {"a.ODP", "opendocument"},  {"a.xlsx", "spreadsheet"},
      {"a.xlsm", "spreadsheet"}, {"a.xls", "spreadsheet"},  {"a.ods", "spreadsheet"},   {"a.xlsb", std::nullopt},
      {"a.doc", std::nullopt},   {"a.txt", std::nullopt},   {"Makefile", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(docs::kind_of(path), want) << path;
}

TEST(DocsKind, PictureTypeByContentThenName) {
  const std::string png = "\x89PNG\r\n\x1a\n"s + "rest";
  // The s suffix keeps the leading NUL bytes, which would end a plain C string. The literal is
  // split after \x18 because a following "f" would be read as another hex digit.
  const std::string heic = "\0\0\0\x18"s + "ftypmif1" + "more";
  const struct {
    const char* path;
    std::string head;
    std::optional<std::string_view> want;
  } cases[] = {
      {"x.bin", png, "image/png"},
      {"x.png", "\xff\xd8\xff\xe0", "image/jpeg"},  // content wins over the name
      {"x.png", "ab", "image/png"},                 // too short for any signature: the name
      {"x", "GIF89a..", "image/gif"},
      {"x", "GIF87a", "image/gif"},
      {"x", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"x", "RIFF\x10\0\0\0WEBP"s.substr(0, 11), std::nullopt},  // 11 bytes: too short
      {"x", heic, "image/heic"},
      {"x", "\0\0\0\x18"s + "ftypavif", std::nullopt},
      {"x.heif", "plain text here", "image/heic"},
      {"x.HEIC", "", "image/heic"},
      {"x.JPG", "", "image/jpeg"},
      {"x.jpeg", "", "image/jpeg"},
      {"x.webp", "", "image/webp"},
      {"x.gif", "", "image/gif"},
      {"x.bmp", "BM6\0\0\0"s, std::nullopt},
      {"x.txt", "\x89PNG\r\n\x1a", std::nullopt},  // 7 bytes of the 8-byte signature
  };
  for (const auto& c : cases) EXPECT_EQ(docs::image_mime(c.path, c.head), c.want) << c.path;
}
