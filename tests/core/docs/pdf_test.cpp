#include "core/docs/reader.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/docs/extract.hpp"
#include "core/docs/limits.hpp"
#include "core/util/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace docs = parvisel::docs;
using parvisel::test::TempDir;
using namespace std::chrono_literals;

namespace {

// A PDF typeset by groff from ms markup.
std::filesystem::path groff_pdf(const TempDir& dir, std::string_view name, std::string_view ms) {
  auto source = dir.write(std::string(name) + ".ms", ms);
  auto made = parvisel::process::run({"groff", "-k", "-ms", "-Tpdf", source.string()});
  EXPECT_TRUE(made.has_value() && made->exit_code == 0) << (made ? made->err : made.error());
  return dir.write(name, made ? made->out : "");
}

// A one-page PDF written out by hand, optionally with a standard security handler whose user
// password is not empty, so it cannot be opened without one.
std::string hand_pdf(bool locked, const std::string& content = "BT /F1 12 Tf 20 100 Td (Hello PDF) Tj ET") {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object written over two lines
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  if (locked)
    objects.push_back("<< /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <" + std::string(64, '1') + "> /U <" +
                      std::string(64, '2') + "> >>");
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    std::string offset = std::to_string(at);
    pdf += std::string(10 - offset.size(), '0') + offset + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (locked) pdf += " /Encrypt 6 0 R /ID [<" + std::string(32, '3') + "> <" + std::string(32, '3') + ">]";
  pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

constexpr docs::ReaderWording kWording{"this PDF could not be read", "this PDF could not be read"};

std::string pdf_failure(const std::filesystem::path& path) {
  auto result = docs::extract(path);
  if (!result) return "(no kind)";
  if (result->has_value()) return "(text) " + (*result)->text;
  return result->error();
}

}  // namespace

TEST(DocsPdf, TextOfEveryPageInOrder) {
  TempDir dir;
  auto path = groff_pdf(dir, "Report.PDF",
                        ".TL\nQuarterly report\n.PP\nRevenue grew by 12% in the third quarter.\n.bp\n.PP\n"
                        "Second page: caf\\[e aa] na\\[i :]ve\n");
  auto result = docs::extract(path);
  ASSERT_TRUE(result && result->has_value()) << (result ? result->error() : "no kind");
  EXPECT_EQ((*result)->kind, "pdf");
  EXPECT_EQ((*result)->text,
            "Quarterly report\n\nRevenue grew by 12% in the third quarter.\n\n"
            "-2-\n\nSecond page: caf\xC3\xA9 na\xC3\xAFve\n\n");
  EXPECT_FALSE((*result)->truncated);

  dir.write("hand.pdf", hand_pdf(false));
  EXPECT_EQ(pdf_failure(dir / "hand.pdf"), "(text) Hello PDF\n\n");
}

TEST(DocsPdf, UnreadablePdfsGetAReason) {
  TempDir dir;
  auto good = groff_pdf(dir, "good.pdf", ".PP\nSome text to cut short.\n");
  std::string bytes = parvisel::test::slurp(good);
  dir.write("cut.pdf", bytes.substr(0, bytes.size() * 2 / 3));
  dir.write("locked.pdf", hand_pdf(true));
  dir.write("notes.pdf", "just a text file\n");
  static constexpr char kJunk[] = "%PDF-1.7\n\x00\xff\x13\x37 obj << /Kids [1 0 R] >>";
  dir.write("junk.pdf", std::string(kJunk, sizeof kJunk - 1));
  dir.mkdir("folder.pdf");
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);

  const std::pair<const char*, const char*> cases[] = {
      {"cut.pdf", "it is damaged or not a PDF"},
      {"locked.pdf", "it is protected by a password"},
      {"notes.pdf", "it is damaged or not a PDF"},
      {"junk.pdf", "it is damaged or not a PDF"},
      {"missing.pdf", "No such file or directory (os error 2)"},
      {"folder.pdf", "it is not a regular file"},
      {"pipe.pdf", "it is not a regular file"},  // must not wait for a writer
  };
  for (const auto& [name, reason] : cases)
    EXPECT_EQ(pdf_failure(dir / name), std::string("this PDF could not be read: ") + reason) << name;
}

TEST(DocsPdf, DocumentNeedingTooMuchMemoryGetsAPlainReason) {
#ifdef PARVISEL_SANITIZE
  GTEST_SKIP() << "the sanitizer build reads documents without the memory limit";
#endif
  TempDir dir;
  // One run of two million characters set almost on top of each other (a character spacing takes
  // back nearly all of each one's width), so all stay on the page: the text extractor keeps a record
  // per character and runs out of the reader's memory, where its library aborts. Filling a gigabyte
  // is seconds of work that a busy machine can stretch past the application's reading limit, so the
  // reader gets a limit of the test's own that only catches a hang.
  std::string run;
  for (int i = 0; i < 1000000; ++i) run += "ab";
  const auto heavy = dir.write("heavy.pdf", hand_pdf(false, "BT /F1 10 Tf -5.5599 Tc 10 100 Td (" + run + ") Tj ET"));
  auto program = docs::reader_program();
  ASSERT_TRUE(program) << program.error();
  auto result = docs::run_reader({program->string(), "pdf", heavy.string()}, 4min, kWording);
  ASSERT_FALSE(result.has_value()) << result->text.substr(0, 100);
  EXPECT_EQ(result.error(), "this PDF could not be read: it needs more than the 1 GiB of memory a document may use");
}

TEST(DocsPdf, ReaderBreakdownsAreContained) {
  const struct {
    const char* script;
    std::string want;
  } cases[] = {
      {"echo partial; kill -SEGV $$", "this PDF could not be read"},
      {"kill -ABRT $$", "this PDF could not be read"},
      {"exit 1", "this PDF could not be read"},
      {"echo 'it is odd' >&2; exit 3", "this PDF could not be read: it is odd"},
      {"sleep 30 & wait", "this PDF could not be read: reading it took longer than 1 second"},
      {"exec >&- 2>&-; sleep 30", "this PDF could not be read: reading it took longer than 1 second"},
  };
  for (const auto& c : cases) {
    auto result = docs::run_reader({"/bin/sh", "-c", c.script}, 1s, kWording);
    ASSERT_FALSE(result.has_value()) << c.script;
    EXPECT_EQ(result.error(), c.want) << c.script;
  }
}

TEST(DocsPdf, EndlessOutputIsCutAtTheCap) {
  auto result = docs::run_reader({"/bin/sh", "-c", "while :; do echo 'page text'; done"}, 30s, kWording);
  ASSERT_TRUE(result.has_value()) << result.error();
  auto doc = docs::capped("pdf", std::move(result->text), result->cut_short);
  EXPECT_TRUE(doc.truncated);
  EXPECT_EQ(doc.text.size(), docs::kTextCap);
  EXPECT_TRUE(doc.text.starts_with("page text\npage text\n"));
}
