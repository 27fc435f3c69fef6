/*
 * Tests the file helpers on real temporary folders: atomic writes, opening folders step by step
 * without following links, resolving and comparing paths, and whole-file reads with a size bound.
 * The expected error numbers and the system call filter tie these tests to Linux. Work that
 * changes the whole process for good, or that might block, runs through in_child() and hands back
 * text, which is then compared as a whole.
 */
#include "core/util/fs.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <thread>
#include <vector>

#include "core/platform/system.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = parvisel::fs;
using parvisel::test::TempDir;

TEST(AtomicWrite, ReplacesTargetWithModeAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir.write("f.txt", "old");
  // The file is there already, so the mode must come from the option and not from the old file.
  ASSERT_TRUE(fs::write_atomic(target, "new", {.mode = 0600}).has_value());
  EXPECT_EQ(parvisel::test::slurp(target), "new");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Just the target is left, so the temporary was renamed or removed.
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, NeverWritesThroughALinkPlantedAtTheTemporaryName) {
  TempDir dir;
  auto victim = dir.write("victim", "keep");
  auto target = dir.path() / "config.json";
  auto temp = dir.path() / "config.json.tmp";
  // The link waits at the very name the write will use. Opening that name in the ordinary way
  // would follow it and overwrite the victim.
  std::filesystem::create_symlink(victim, temp);
  // The temporary's name is given here so that the test knows where to put the link.
  ASSERT_TRUE(fs::write_atomic(target, "data", {.temp = temp}).has_value());
  EXPECT_EQ(parvisel::test::slurp(victim), "keep");
  EXPECT_EQ(parvisel::test::slurp(target), "data");
  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
}

TEST(AtomicWrite, FailureLeavesTargetUntouched) {
  TempDir dir;
  auto target = dir.write("f.txt", "old");
  // The folder "nope" does not exist, so no temporary can be made in it.
  auto missing = dir.path() / "nope" / "f.txt";
  auto r = fs::write_atomic(missing, "x");
  ASSERT_FALSE(r.has_value());
  // 2 is ENOENT, the system's number for a missing file or folder.
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
  EXPECT_EQ(parvisel::test::slurp(target), "old");
}

TEST(AtomicWrite, TemporaryNamesAreUniqueAndShortEnough) {
  TempDir dir;
  auto a = fs::temp_beside(dir.path() / "x");
  auto b = fs::temp_beside(dir.path() / "x");
  // Two calls for the same target differ, so writers in one process do not share a temporary.
  EXPECT_NE(a, b);
  EXPECT_NE(a.filename().string().find(std::to_string(::getpid())), std::string::npos);
  // 255 bytes is the usual Linux limit for one name. This target uses all of it, so its name must
  // be cut to make room for what a temporary adds.
  auto long_target = dir.path() / std::string(255, 'n');
  EXPECT_LE(fs::temp_beside(long_target).filename().string().size(), 255u);
  ASSERT_TRUE(fs::write_atomic(long_target, "ok").has_value());

  // Each is known as a temporary of its target's name (of those it was cut from, when cut), of no other.
  const std::string x = a.filename().native(), cut = fs::temp_beside(long_target).filename().native();
  EXPECT_TRUE(fs::temp_of(x, "x"));
  EXPECT_TRUE(fs::temp_of(cut, long_target.filename().native()));
  for (const char* name : {"xy", "", "y"}) EXPECT_FALSE(fs::temp_of(x, name)) << name;
  // Each of these lacks one thing of the accepted shape: the numbers, a digit in the second
  // number, the leading dot, a clean ending, or the ending itself.
  for (const char* temp : {".x.tmp", ".x.12-a.tmp", "x.12-3.tmp", ".x.12-3.tmpx", ".x.12-3"})
    EXPECT_FALSE(fs::temp_of(temp, "x")) << temp;
}

TEST(FolderWalk, GoesDownWithoutFollowingALink) {
  TempDir dir;
  dir.mkdir("share/a/b");
  dir.mkdir("away");
  dir.write("share/file", "");
  // The link leads out of the shared folder, so a walk that followed it would end up in "away".
  std::filesystem::create_symlink(dir / "away", dir / "share/link");
  // The walks below start from this open folder and not from a path that is looked up again.
  auto root = fs::open_folder(dir / "share");
  ASSERT_TRUE(root.has_value());

  struct Case {
    std::vector<std::string> names;
    bool create;
    int error;  // 0: opened
  };
  // The order matters: "a/new" must be found missing before the next case creates it. An empty
  // list opens the root itself. A link on the way gives ENOTDIR even when folders may be created,
  // and a name that is empty, is ".." or holds a slash gives EINVAL.
  const Case cases[] = {
      {{"a", "b"}, false, 0},
      {{}, false, 0},
      {{"link"}, false, ENOTDIR},
      {{"link", "x"}, true, ENOTDIR},
      {{"file"}, false, ENOTDIR},
      {{"a", "new"}, false, ENOENT},
      {{"a", "new", "deeper"}, true, 0},
      {{".."}, false, EINVAL},
      {{"a/b"}, false, EINVAL},
      {{""}, false, EINVAL},
  };
  for (const auto& c : cases) {
    auto opened = fs::open_below(root->get(), c.names, {.create = c.create});
    EXPECT_EQ(opened ? 0 : opened.error(), c.error) << testing::PrintToString(c.names);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "share/a/new/deeper"));
  // Had {"link", "x"} been followed with create on, "x" would now be in here.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "away"));

  auto inside = fs::open_inside(dir / "share", dir / "share/a/b");
  ASSERT_TRUE(inside.has_value());
  // Writes relative to the open folder, so the path to it is not walked a second time.
  ASSERT_TRUE(fs::write_atomic_at(inside->get(), "f.txt", "walked").has_value());
  EXPECT_EQ(parvisel::test::slurp(dir / "share/a/b/f.txt"), "walked");
  EXPECT_EQ(fs::open_inside(dir / "share", dir / "share/link").error(), ENOTDIR);
  // A path that is not below the given top is a wrong argument, while the link above it fails as a
  // step that is no folder.
  EXPECT_EQ(fs::open_inside(dir / "share", dir / "away").error(), EINVAL);
}

namespace {

// Makes the system answer this process's openat2 calls as a kernel without them does (or a sandbox that
// refuses calls it does not know): with ENOSYS.
bool without_openat2() {
  // Loads the number of the system call. If it is openat2, the jump goes on to the next
  // instruction, which returns ENOSYS. Any other number skips that one and is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // The first call has to come first: without it, a process lacking special rights may not install
  // a filter. A filter cannot be taken off again, so call this just inside in_child().
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

// A real path opens with no link allowed on any step, in one call, or where the system lacks it by the
// walk from the top.
TEST(FolderWalk, ARealPathOpensWithNoLinkOnAnyStep) {
  TempDir dir;
  dir.write("real/sub/f.txt", "x");
  dir.write("away/sub/f.txt", "away");
  // One link stands for a folder on the way, the next for the file at the end, because both places
  // must be refused.
  std::filesystem::create_symlink(dir / "away", dir / "linked");
  std::filesystem::create_symlink(dir / "real/sub/f.txt", dir / "real/sub/link.txt");
  // Puts all results into one text, so the same check can run here and in the child. Errors other
  // than ENOENT are all written as "refused", so the two ways of opening need not agree on the
  // exact number.
  const auto outcomes = [&] {
    std::string said;
    for (const char* rel : {"real/sub/f.txt", "real/sub", "linked/sub/f.txt", "real/sub/link.txt", "real/none"}) {
      auto opened = fs::open_real(dir / rel, O_RDONLY);
      said += std::string(rel) + (opened ? " opened\n" : opened.error() == ENOENT ? " missing\n" : " refused\n");
    }
    return said;
  };
  const std::string expected =
      "real/sub/f.txt opened\nreal/sub opened\nlinked/sub/f.txt refused\nreal/sub/link.txt refused\nreal/none "
      "missing\n";
  EXPECT_EQ(outcomes(), expected);
  EXPECT_EQ(parvisel::test::in_child([&] {
              if (!without_openat2()) return std::string("no filter");
              // Proves that the filter works; otherwise the second run could take the same way as
              // the first and still pass. errno is read straight after the failed call, before
              // anything else can change it.
              const bool gone = parvisel::platform::open_without_links((dir / "real").c_str(), O_RDONLY) < 0 &&
                                errno == ENOSYS;
              return (gone ? "" : "openat2 still there\n") + outcomes();
            }),
            expected);
}

TEST(Paths, HomeAndWithin) {
  {
    parvisel::test::EnvGuard home("HOME", "/somewhere/else");
    EXPECT_EQ(fs::home_dir(), std::filesystem::path("/somewhere/else"));
  }
  {
    // An empty HOME is treated as if it were not set.
    parvisel::test::EnvGuard home("HOME", "");
    EXPECT_TRUE(fs::home_dir().has_value());  // from the user database
  }
  // A folder counts as being within itself.
  EXPECT_TRUE(fs::is_within("/a/b", "/a/b"));
  EXPECT_TRUE(fs::is_within("/a/b/c", "/a/b"));
  // "/a/bc" starts with the text "/a/b" but is a sibling of it, so comparing the strings alone
  // would be wrong.
  EXPECT_FALSE(fs::is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(fs::is_within("/a", "/a/b"));
  EXPECT_TRUE(fs::is_within("/x", "/"));
  EXPECT_TRUE(fs::is_within("/", "/"));
  EXPECT_FALSE(fs::is_within("/", "/a"));
  // Other spellings are compared component by component: doubled and trailing "/" make no difference.
  EXPECT_TRUE(fs::is_within("/a//b/c", "/a/b"));
  EXPECT_TRUE(fs::is_within("/a/b/", "/a/b"));
  EXPECT_TRUE(fs::is_within("/a/b", "/a/b/"));
  EXPECT_FALSE(fs::is_within("/a/bc/", "/a/b"));
  // A relative path is not within an absolute one, though its names look alike.
  EXPECT_FALSE(fs::is_within("a/b", "/a"));
}

// A path with no link on its way is taken as it is, in one call; any other must get realpath's answer.
TEST(Paths, CanonicalAgreesWithRealpath) {
  TempDir dir;
  dir.write("a/b/file.txt", "x");
  std::filesystem::create_symlink(dir / "a/b", dir / "a/link");
  // A relative link is resolved from the folder it is in, here "a", and not from the working
  // folder.
  std::filesystem::create_symlink("b/file.txt", dir / "a/file-link");
  // Its target does not exist, so realpath fails and canonical must fail too.
  std::filesystem::create_symlink(dir / "a/gone", dir / "a/dangling");
  const std::string base = dir.path().string();
  for (std::string rel : {"", "/a", "/a/b/file.txt", "/a/link", "/a/link/file.txt", "/a/file-link", "/a/dangling",
                          "/a/missing", "/a/b/file.txt/x", "/a/./b", "/a/b/..", "/a//b", "/a/b/", "/a/link/../b"}) {
    const std::string path = base + rel;
    // With a null buffer realpath allocates the result, which has to be released with free(). The
    // test copies it into a string before that. Null means failure.
    char* expected = ::realpath(path.c_str(), nullptr);
    auto real = fs::canonical(path);
    if (expected == nullptr) {
      EXPECT_FALSE(real.has_value()) << rel;
    } else {
      EXPECT_EQ(real.has_value() ? real->string() : "(failed)", std::string(expected)) << rel;
    }
    ::free(expected);
  }
}

TEST(Paths, CanonicalRefusesEmbeddedNul) {
  TempDir dir;
  dir.mkdir("a");
  EXPECT_TRUE(fs::canonical(dir.path() / "a").has_value());
  // The length 9 is given because the constructor would otherwise stop at the zero byte. A C call
  // would stop there too and see the folder "a", which exists, so the path must be refused as a
  // whole.
  EXPECT_FALSE(fs::canonical(dir.path().string() + std::string("/a\0/../..", 9)).has_value());
}

// Every whole-file read opens without waiting and reads a regular file only: a FIFO nobody writes, or a
// device without end, is refused at once instead of holding the reader. Links and a size bound as asked.
TEST(ReadFile, RefusesWhatIsNoRegularFileOrTooLargeWithoutWaiting) {
  TempDir dir;
  const auto file = dir.write("f.json", "0123456789");
  // Opening a FIFO for reading normally waits for a writer, and none comes here.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(file, dir / "link");
  // Reading this device to its end would go on forever.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  const auto described = [](const fs::ReadResult& read) -> std::string {
    if (read) return *read;
    // Indexed by the value of the failure's kind, so the order here must match the order of that
    // enum.
    static constexpr const char* kinds[] = {"missing: ", "refused: ", "failed: "};
    return kinds[static_cast<int>(read.error().kind)] + read.error().text;
  };
  struct Case {
    const char* name;
    fs::Reading how;
    std::string want;  // the bytes, or the kind and text of the failure
  };
  // The bound is inclusive: the file has 10 bytes, so a maximum of 10 passes and 9 is refused.
  // "f.json/x" counts as missing although the system's error is "Not a directory".
  const Case cases[] = {
      {"f.json", {}, "0123456789"},
      {"f.json", {.max = 10}, "0123456789"},
      {"f.json", {.max = 9}, "refused: it is larger than 9 bytes"},
      {"link", {}, "0123456789"},
      {"link", {.follow_link = false}, "refused: it is a link, and links are not followed here"},
      {"pipe", {}, "refused: it is not a regular file"},
      {"zero", {}, "refused: it is not a regular file"},
      {".", {}, "refused: it is not a regular file"},
      {"missing", {}, "missing: No such file or directory (os error 2)"},
      {"f.json/x", {}, "missing: Not a directory (os error 20)"},
  };
  const auto seen = parvisel::test::in_child([&] {
    std::string out;
    for (const Case& c : cases) {
      out += std::string(c.name) + " -> " + described(fs::read_file(dir / c.name, c.how)) + "\n";
    }
    return out;
  });
  std::string want;
  for (const Case& c : cases) want += std::string(c.name) + " -> " + c.want + "\n";
  // Comparing all results at once shows a differing case among its neighbours.
  EXPECT_EQ(seen, want);
}
