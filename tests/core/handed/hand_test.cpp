/*
 * Runs handed::hand on real files in a temporary tree and checks what lands in the handed folder.
 * A source is copied into a folder named for the day, under its own name or the next free number,
 * and comes back in the Batch as a file with path, kind and size, or as one line in errors; a
 * failure does not stop the sources after it. The fixture points HOME and PARVISEL_HANDED into the
 * tree before each test. dir and ensure, which locate the folder and register it as a root, are
 * checked first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/handed/handed.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace handed = parvisel::handed;
namespace stdfs = std::filesystem;
using parvisel::test::EnvGuard;
using parvisel::test::slurp;
using parvisel::test::TempDir;

namespace {

// The eight bytes of the PNG signature, then text: enough for a kind taken from the first bytes,
// though no viewer would open it.
const std::string kPngHead = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

// A temporary home and handed-files folder for each test.
class Hand : public ::testing::Test {
 protected:
  // Must stay the first member: members are built in declaration order, and the guards below read
  // it for their values.
  TempDir tmp;
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard folder{"PARVISEL_HANDED", (tmp / "handed").string()};

  stdfs::path source(std::string_view name, std::string_view bytes = "hello\n") {
    return tmp.write("src/" + std::string(name), bytes);
  }
  handed::Batch hand(const std::vector<stdfs::path>& sources) { return handed::hand(sources, "2025-03-07"); }
};

std::vector<std::string> names(const handed::Batch& b) {
  std::vector<std::string> out;
  for (const auto& f : b.files) out.push_back(f.name);
  return out;
}

}  // namespace

TEST_F(Hand, FolderFromEnvironmentOrHome) {
  EXPECT_EQ(handed::dir(), tmp / "handed");
  {
    EnvGuard unset("PARVISEL_HANDED", std::nullopt);
    EXPECT_EQ(handed::dir(), tmp / "home/Parvisel/Handed");
  }
  for (const char* ignored : {"", "/bad\xff"}) {
    EnvGuard odd("PARVISEL_HANDED", ignored);
    EXPECT_EQ(handed::dir(), tmp / "home/Parvisel/Handed") << ignored;
  }
}

TEST_F(Hand, EnsureAddsTheRootOnce) {
  parvisel::Config config;
  config.roots.push_back({.name = "work", .path = "/w", .mode = "all"});
  EXPECT_TRUE(handed::ensure(config));
  ASSERT_EQ(config.roots.size(), 2u);
  EXPECT_EQ(config.roots[1], (parvisel::Root{.name = "handed", .path = (tmp / "handed").string(), .mode = "careful"}));
  EXPECT_TRUE(stdfs::is_directory(tmp / "handed"));
  EXPECT_FALSE(handed::ensure(config));
  EXPECT_EQ(config.roots.size(), 2u);

  // A root of that name stays as the owner set it, whatever its path and mode.
  parvisel::Config other;
  other.roots.push_back({.name = "handed", .path = "/elsewhere", .mode = "read"});
  EXPECT_FALSE(handed::ensure(other));
  EXPECT_EQ(other.roots[0].path, "/elsewhere");

  // A folder that cannot be made still gets its root; reading it fails later.
  tmp.write("blocked", "a file");
  // blocked is a plain file, so no directory can be made under it; ensure still returns true
  // because it added the root.
  EnvGuard blocked("PARVISEL_HANDED", (tmp / "blocked/handed").string());
  parvisel::Config fresh;
  EXPECT_TRUE(handed::ensure(fresh));
  EXPECT_EQ(fresh.roots[0].path, (tmp / "blocked/handed").string());
}

TEST_F(Hand, CopiesWithPlainSpacesAndNumbersClashes) {
  const stdfs::path pdf = source("report.pdf", "%PDF-1.4 ...");
  const stdfs::path profile = source(".profile", "export A=1\n");
  const stdfs::path tgz = source("archive.tar.gz", "\x1f\x8b\x08");
  const stdfs::path dotted = source("notes.", "x");
  const stdfs::path shot = source("Screenshot 10.00.00\u202FAM.png", kPngHead);

  // One source given three times makes three copies, numbered from 2 before the last suffix, as in
  // archive.tar-2.gz. The dot that opens .profile starts no suffix, and the narrow no-break space
  // U+202F in the screenshot's name becomes a plain space.
  auto batch = hand({pdf, pdf, pdf, profile, profile, tgz, tgz, dotted, dotted, shot});
  EXPECT_TRUE(batch.errors.empty());
  EXPECT_EQ(names(batch), (std::vector<std::string>{"report.pdf", "report-2.pdf", "report-3.pdf", ".profile",
                                                    ".profile-2", "archive.tar.gz", "archive.tar-2.gz", "notes.",
                                                    "notes-2.", "Screenshot 10.00.00 AM.png"}));
  const auto& last = batch.files.back();
  EXPECT_EQ(last.path, "2025-03-07/Screenshot 10.00.00 AM.png");
  EXPECT_EQ(last.kind, "picture");
  EXPECT_EQ(last.size, kPngHead.size());
  EXPECT_EQ(slurp(tmp / "handed/2025-03-07/Screenshot 10.00.00 AM.png"), kPngHead);
  EXPECT_EQ(slurp(tmp / "handed/2025-03-07/report-3.pdf"), "%PDF-1.4 ...");

  // Another day starts afresh.
  EXPECT_EQ(handed::hand({pdf}, "2025-03-08").files.at(0).path, "2025-03-08/report.pdf");
}

// Hand-overs run as jobs, several at once: each copy is made exclusively under the next free number, so
// no job ever writes over another's copy.
TEST_F(Hand, HandOversAtOnceNeverShareACopy) {
  constexpr int kJobs = 8;
  std::vector<std::vector<stdfs::path>> sources(kJobs);
  for (int j = 0; j < kJobs; ++j) {
    for (int i = 0; i < 20; ++i) {
      // All jobs use the same two names, same.txt0 and same.txt1, ten times each, so 80 copies
      // compete for each name. The bytes name the job, which shows a copy overwritten by another.
      sources[j].push_back(tmp.write("src" + std::to_string(j) + "/same.txt" + std::to_string(i % 2),
                                     "job " + std::to_string(j) + " file " + std::to_string(i % 2)));
    }
  }
  std::vector<handed::Batch> batches(kJobs);
  {
    std::vector<std::thread> jobs;
    // j is captured by value because the loop goes on changing it; each thread writes its own
    // element of batches, so no lock is needed.
    for (int j = 0; j < kJobs; ++j) jobs.emplace_back([&, j] { batches[j] = hand(sources[j]); });
    for (auto& job : jobs) job.join();
  }
  std::set<std::string> paths;
  for (int j = 0; j < kJobs; ++j) {
    ASSERT_TRUE(batches[j].errors.empty()) << batches[j].errors.at(0);
    ASSERT_EQ(batches[j].files.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
      const auto& f = batches[j].files[i];
      paths.insert(f.path);
      EXPECT_EQ(slurp(tmp / "handed" / f.path), "job " + std::to_string(j) + " file " + std::to_string(i % 2))
          << f.path;
    }
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kJobs * 20));
}

TEST_F(Hand, NeverWritesThroughALinkInTheFolder) {
  const stdfs::path outside = tmp / "outside.txt";
  stdfs::create_directories(tmp / "handed/2025-03-07");
  // An existence check that follows links would call this name free, and the write would then
  // create outside.txt.
  stdfs::create_symlink(outside, tmp / "handed/2025-03-07/notes.txt");  // dangling, planted

  auto batch = hand({source("notes.txt", "mine")});
  EXPECT_EQ(names(batch), std::vector<std::string>{"notes-2.txt"});
  EXPECT_FALSE(stdfs::exists(outside));
}

TEST_F(Hand, DayFolderSwappedForALinkIsNeverWrittenThrough) {
  const stdfs::path away = tmp.mkdir("away");
  stdfs::create_directories(tmp / "handed");
  // Here the day's folder itself is the link, so no number helps; the file is reported as an error
  // and away stays empty.
  stdfs::create_symlink(away, tmp / "handed/2025-03-07");

  auto batch = hand({source("notes.txt", "mine")});
  ASSERT_EQ(batch.errors.size(), 1u);
  EXPECT_TRUE(batch.errors[0].starts_with("notes.txt: ")) << batch.errors[0];
  EXPECT_TRUE(stdfs::is_empty(away));
}

TEST_F(Hand, RefusalsAndFailuresDoNotStopTheOthers) {
  const stdfs::path fifo = tmp / "src/pipe";
  stdfs::create_directories(fifo.parent_path());
  // A plain open for reading on a pipe with no writer blocks, so the pipe must be turned away
  // without waiting for one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const stdfs::path big = source("big.bin", "");
  // One byte over 200 × 1024 × 1024. Growing the file by resize_file avoids writing the data.
  stdfs::resize_file(big, 209715201);
  const stdfs::path key = source("id_rsa", "secret");
  stdfs::create_symlink(key, tmp / "src/notes.txt");  // an innocent name for a private file

  // Errors keep the order of the sources. "/" and "src/." have no name fit to show, so the text
  // says "that"; notes.txt is refused for its target id_rsa but reported under the name it was
  // given.
  auto batch = hand({source("id_rsa"), "/", tmp / "src/.", tmp.mkdir("src/photos"), tmp / "src/missing.txt", fifo, big,
                     tmp / "src/notes.txt", source("ok.txt")});
  EXPECT_EQ(batch.errors, (std::vector<std::string>{
                              "id_rsa stays private",
                              "that stays private",
                              "that stays private",
                              "photos is a folder; share it instead (Settings › Folders)",
                              "missing.txt: No such file or directory (os error 2)",
                              "pipe is not a regular file",
                              "big.bin is larger than 200 MB",
                              "notes.txt stays private",
                          }));
  EXPECT_EQ(names(batch), std::vector<std::string>{"ok.txt"});

  // A trailing slash still names the folder.
  EXPECT_EQ(hand({tmp / "src/photos/"}).errors.at(0), "photos is a folder; share it instead (Settings › Folders)");
}

TEST_F(Hand, ExactlyTheLimitIsHandedAndLinksToFilesAreCopied) {
  const stdfs::path big = source("limit.bin", "");
  stdfs::resize_file(big, 209715200);
  // A link to an ordinary file is followed: the copy takes the link's name and the target's bytes,
  // and is a regular file.
  stdfs::create_symlink(source("real.txt", "behind a link"), tmp / "src/alias.txt");

  auto batch = hand({big, tmp / "src/alias.txt"});
  ASSERT_TRUE(batch.errors.empty()) << batch.errors.at(0);
  EXPECT_EQ(batch.files[0].size, 209715200u);
  EXPECT_EQ(batch.files[0].kind, "file");
  EXPECT_EQ(batch.files[1].name, "alias.txt");
  EXPECT_EQ(slurp(tmp / "handed/2025-03-07/alias.txt"), "behind a link");
  EXPECT_FALSE(stdfs::is_symlink(tmp / "handed/2025-03-07/alias.txt"));
}

TEST_F(Hand, FailuresNameTheFileAndLeaveNoHalfCopy) {
  // Reading this process's memory file at offset 0 fails with an I/O error after the copy was created.
  auto unreadable = hand({"/proc/self/mem"});
  ASSERT_EQ(unreadable.errors, std::vector<std::string>{"mem: Input/output error (os error 5)"});
  // The day's folder was already made and stays; only the copy begun in it is gone.
  EXPECT_TRUE(stdfs::is_empty(tmp / "handed/2025-03-07"));

  stdfs::remove(tmp / "handed/2025-03-07");
  tmp.write("handed/2025-03-07", "a file where the day's folder goes");
  auto blocked = hand({source("a.txt")});
  ASSERT_EQ(blocked.errors.size(), 1u);
  EXPECT_TRUE(blocked.errors[0].starts_with("a.txt: ")) << blocked.errors[0];
  EXPECT_TRUE(blocked.errors[0].ends_with(")")) << blocked.errors[0];
  EXPECT_NE(blocked.errors[0].find(" (os error "), std::string::npos) << blocked.errors[0];
}

TEST_F(Hand, KindFromNameAndFirstBytes) {
  // The lead byte C3 is the 4096th byte and A9 the next, so the first 4096 bytes end inside é;
  // that must not turn the text into a plain file.
  std::string long_text(4095, 'a');
  long_text += "\xc3\xa9 and more";  // a two-byte character across the 4096-byte mark
  // Signature or suffix is enough for a picture: scan.dat passes by its bytes, photo.jpg by its
  // name. For text the suffix is not enough: a zero byte or invalid UTF-8 makes nul.txt and
  // latin1.txt plain files.
  const std::pair<std::pair<const char*, std::string>, const char*> cases[] = {
      {{"scan.dat", kPngHead}, "picture"},
      {{"photo.jpg", "not really a jpeg"}, "picture"},
      {{"empty.png", ""}, "picture"},
      {{"report.pdf", "%PDF-1.7\n"}, "document"},
      {{"sheet.xlsx", "PK\x03\x04"}, "document"},
      {{"notes.txt", "plain text, caf\xc3\xa9\n"}, "text"},
      {{"empty.txt", ""}, "text"},
      {{"long.txt", long_text}, "text"},
      {{"long.bin", std::string(4095, 'a') + "\xff more"}, "file"},  // no character starts with FF
      {{"nul.txt", std::string("a\0b", 3)}, "file"},
      {{"latin1.txt", "caf\xe9"}, "file"},
      {{"cut.txt", "caf\xc3"}, "file"},  // the whole file ends inside a character
  };
  for (const auto& [file, want] : cases) {
    auto batch = hand({source(file.first, file.second)});
    ASSERT_EQ(batch.files.size(), 1u) << file.first;
    EXPECT_EQ(batch.files[0].kind, want) << file.first;
  }
}
