/*
 * Applies planned writes and cloud saves to real temporary shares, then checks both the returned
 * text and what is left on disk. Most write tests have two stages: prepare() turns JSON arguments
 * into a plan tied to the file as it stood, and apply_write() acts on it later, so a test can
 * change the share in between. Other tests build a Plan::Write by hand with .before empty, for a
 * target that does not exist. Saves first go through receive(), which stores the bytes under an
 * id, and then apply_save(). Process-wide state such as the umask, the process id and the file
 * size limit affects the results, so tests that change it put it back.
 */
#include "core/tools/apply.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/policy/share_lock.hpp"
#include "core/transfer/transfer.hpp"
#include "core/util/base64.hpp"
#include "core/util/fs.hpp"

#include "tests/core/tools/swapper.hpp"
#include "tests/core/tools/tools_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_size_limit.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::test::outcome;
using parvisel::test::slurp;
using parvisel::test::Swapper;
using parvisel::test::ToolsTest;

namespace {

// One message covers three differences from the plan: the file was edited, it was removed, or it
// appeared where there was none.
const std::string kChanged =
    "error: the file changed after the owner saw this change; read it again and redo the change";

// Uses lstat, so a link would report its own mode and not its target's. The 07777 mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Counts direct children only, dot files included, so a leftover temporary shows up as one entry
// too many.
size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

TEST_F(ToolsTest, AppliedEditReplacesTheFileKeepingItsMode) {
  auto script = put("run.sh", "echo a; echo a; echo a\n");
  // A newly created file would not get the execute bits, so 0755 shows that the mode is carried
  // over from the file being replaced.
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  auto prepared = prepare("edit",
                          R"({"root":"docs","path":"run.sh","old_string":"a","new_string":"bee","replace_all":true})");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // The script is 23 bytes, and each of the three replacements swaps one byte for three: 23 + 3 *
  // 2 = 29.
  EXPECT_EQ(outcome(tools::apply_write(roots_, prepared->plan)),
            R"({"path":"docs/run.sh","bytes":29,"created":false,"replacements":3})");
  EXPECT_EQ(slurp(script), "echo bee; echo bee; echo bee\n");
  EXPECT_EQ(mode_of(script), 0755u);
  EXPECT_EQ(entries_in(share_), 1u) << "no temporary file is left";
}

TEST_F(ToolsTest, AppliedWriteCreatesFilesAndFolders) {
  // The umask can only be read by setting it, so a passing value goes in and the real one goes
  // straight back. It belongs to the whole process, and the files created below depend on it.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  auto fresh = prepare("write", R"({"root":"docs","path":"new.txt","content":"hello\n"})");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(outcome(tools::apply_write(roots_, fresh->plan)), R"({"path":"docs/new.txt","bytes":6,"created":true})");
  EXPECT_EQ(slurp(share_ / "new.txt"), "hello\n");
  // A new file asks for 0666 and loses the umask's bits; under 022 that gives 0644.
  EXPECT_EQ(mode_of(share_ / "new.txt"), 0666u & ~mask);

  std::string deep_path;
  // Builds d0/ to d39/, forty folders that do not exist yet, so one write has to make the whole
  // chain.
  for (int i = 0; i < 40; ++i) deep_path += "d" + std::to_string(i) + "/";
  deep_path += "leaf.txt";
  const std::string call = R"({"root":"docs","path":")" + deep_path + R"(","content":"deep","create_dirs":true})";
  auto deep = prepare("write", call);
  ASSERT_TRUE(deep.has_value()) << deep.error();
  auto without = deep->plan;
  // The copy differs from the deep plan in this flag alone. It has to be applied first, because
  // the successful write creates the very folders whose absence makes this one fail. The check on
  // d0 shows that the refusal leaves no part of the chain behind.
  std::get<tools::Plan::Write>(without.kind).create_dirs = false;
  EXPECT_EQ(outcome(tools::apply_write(roots_, without)), "error: no such file or folder");
  EXPECT_FALSE(std::filesystem::exists(share_ / "d0"));
  EXPECT_EQ(outcome(tools::apply_write(roots_, deep->plan)),
            R"({"path":"docs/)" + deep_path + R"(","bytes":4,"created":true})");
  EXPECT_EQ(slurp(share_ / deep_path), "deep");

  // A name that is not UTF-8 is written as it is and shown lossily.
  Json raw_args = {{"root", "docs"}, {"path", "caf\xe9.txt"}, {"content", "x"}};
  // JSON text has to be UTF-8, so the lone 0xe9 byte is put into a Json value directly and handed
  // to parse() rather than written in a JSON string.
  auto latin = tools::prepare(roots_, tools::parse("write", raw_args));
  ASSERT_TRUE(latin.has_value()) << latin.error();
  EXPECT_EQ(outcome(tools::apply_write(roots_, latin->plan)), R"({"path":"docs/caf�.txt","bytes":1,"created":true})");
  EXPECT_EQ(slurp(share_ / "caf\xe9.txt"), "x");

  // The longest legal name still gets a legal temporary name beside it.
  const std::string longest(NAME_MAX - 4, 'n');
  // With .txt added the name is exactly NAME_MAX bytes, 255 on Linux. A temporary that put a dot
  // and a suffix around the whole name would be too long to create, so its name has to be
  // shortened.
  auto wide = prepare("write", R"({"root":"docs","path":")" + longest + R"(.txt","content":"x"})");
  ASSERT_TRUE(wide.has_value()) << wide.error();
  EXPECT_EQ(outcome(tools::apply_write(roots_, wide->plan)),
            R"({"path":"docs/)" + longest + R"(.txt","bytes":1,"created":true})");
}

// All four plans are made before any file is touched, then the share changes under them, then each
// plan is applied.
TEST_F(ToolsTest, AppliedWriteRefusesAFileThatChangedSinceThePreview) {
  put("kept.txt", "old\n");
  put("edited.txt", "old\n");
  put("vanishes.txt", "old\n");
  // The content is pasted into the JSON unescaped, so callers pass only characters that need no
  // escaping. ASSERT cannot be used in a lambda that returns a value, so a failed prepare is
  // recorded with EXPECT and an empty write stands in for the plan.
  auto plan_for = [&](const char* path, const char* content) {
    auto prepared = prepare("write",
                            std::string(R"({"root":"docs","path":")") + path + R"(","content":")" + content + "\"}");
    EXPECT_TRUE(prepared.has_value()) << path;
    return prepared ? prepared->plan : tools::Plan{tools::Plan::Write{}};
  };
  const auto kept = plan_for("kept.txt", "new");
  const auto edited = plan_for("edited.txt", "new");
  const auto vanishes = plan_for("vanishes.txt", "new");
  // No such file exists yet, so this plan rests on its absence, and any file found there later
  // counts as a change.
  const auto appears = plan_for("appears.txt", "new");

  put("kept.txt", "old\n");  // touched, byte for byte the same
  put("edited.txt", "old!\n");
  std::filesystem::remove(share_ / "vanishes.txt");
  put("appears.txt", "someone else's\n");

  // The comparison is by content: rewriting the same bytes does not spoil the plan.
  EXPECT_EQ(outcome(tools::apply_write(roots_, kept)), R"({"path":"docs/kept.txt","bytes":3,"created":false})");
  EXPECT_EQ(outcome(tools::apply_write(roots_, edited)), kChanged);
  EXPECT_EQ(outcome(tools::apply_write(roots_, vanishes)), kChanged);
  EXPECT_EQ(outcome(tools::apply_write(roots_, appears)), kChanged);
  // A refused write leaves the other party's bytes alone and does not bring a deleted file back.
  EXPECT_EQ(slurp(share_ / "edited.txt"), "old!\n");
  EXPECT_FALSE(std::filesystem::exists(share_ / "vanishes.txt"));
  EXPECT_EQ(slurp(share_ / "appears.txt"), "someone else's\n");

  // What the file became is checked the way a change is.
  const auto grows = plan_for("grows.txt", "x");
  // One byte over the limit. The plan was made while no file existed, yet the answer names the
  // size and not the change, so this check comes before the comparison.
  put("grows.txt", std::string(tools::kChangeLimit + 1, 'a'));
  EXPECT_EQ(outcome(tools::apply_write(roots_, grows)), "error: that file is too large to change here");
  const auto binary = plan_for("binary.txt", "x");
  // The explicit length matters: built from the literal alone, the string would end at the NUL and
  // be empty.
  put("binary.txt", std::string("\0", 1));
  EXPECT_EQ(outcome(tools::apply_write(roots_, binary)), "error: that file is not text; it is not changed here");
  const auto linked = plan_for("linked.txt", "x");
  // The link points at a file inside the share, so the refusal is about the link itself and not
  // about where it leads. kept.txt must still hold the "new" written above.
  std::filesystem::create_symlink(share_ / "kept.txt", share_ / "linked.txt");
  EXPECT_EQ(outcome(tools::apply_write(roots_, linked)), "error: that is a symbolic link; writes never follow links");
  EXPECT_EQ(slurp(share_ / "kept.txt"), "new");
}

TEST_F(ToolsTest, AppliedWriteFailsCleanly) {
  put("notes.md", "old\n");
  auto prepared = prepare("write", R"({"root":"docs","path":"notes.md","content":"new\n"})");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();

  // A plan of another kind is turned away, and the share's name is looked up in the roots given at
  // apply time, so a prepared plan is no use once its share is gone from the list.
  const tools::Plan run_plan{tools::Plan::Run{share_, "ls", {}, std::chrono::seconds(1)}};
  EXPECT_EQ(outcome(tools::apply_write(roots_, run_plan)), "error: not a write");
  EXPECT_EQ(outcome(tools::apply_write({}, prepared->plan)), "error: no shared folder by that name");

  // A temporary of this process id left by a crash is an error, never a file to write through.
  const auto stale = share_ / (".notes.md.parvisel-" + std::to_string(::getpid()));
  // The file is seconds old and carries this process's own id, so it could belong to a write still
  // under way and is not cleared; creating the temporary then fails with EEXIST. The last test
  // ages such a file by an hour, and there it does go.
  put(stale.filename().string(), "stale");
  EXPECT_EQ(outcome(tools::apply_write(roots_, prepared->plan)), "error: File exists (os error 17)");
  EXPECT_EQ(slurp(stale), "stale");
  EXPECT_EQ(slurp(share_ / "notes.md"), "old\n");
  // Later writes of notes.md in this process need the same temporary name, so it has to be free
  // again.
  std::filesystem::remove(stale);

  {
    // The content is 4 bytes and the limit 2, so the failure comes once the temporary has been
    // created. The guard's scope closes before the final write, which has to succeed.
    parvisel::test::FileSizeLimit limit(2);
    EXPECT_EQ(outcome(tools::apply_write(roots_, prepared->plan)), "error: File too large (os error 27)");
  }
  EXPECT_EQ(slurp(share_ / "notes.md"), "old\n");
  EXPECT_EQ(entries_in(share_), 1u) << "the temporary is removed";

  // The same plan still works after three failed attempts, since none of them changed notes.md.
  EXPECT_EQ(outcome(tools::apply_write(roots_, prepared->plan)),
            R"({"path":"docs/notes.md","bytes":4,"created":false})");
}

TEST_F(ToolsTest, AFolderSwappedForALinkNeverCarriesAWriteOrASaveOutOfTheShare) {
  // In memory where the system offers it, so thousands of flushed writes take a moment, not seconds.
  std::optional<parvisel::test::EnvGuard> in_memory;
  // The variable has to be set before TempDir picks its place. Being declared first, the guard
  // also outlives the folder.
  if (std::filesystem::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  const parvisel::test::TempDir place;
  const auto share = place.mkdir("share");
  const auto away = place.mkdir("away");
  place.mkdir("share/sub");
  // The link leads out of the share. While the swapper runs, sub may be the real folder at one
  // moment and this link the next, so a write that checked the path and then opened it again by
  // name could land in away.
  std::filesystem::create_symlink(away, share / "swap");
  const std::vector<parvisel::Root> roots{{"docs", share.string(), "careful"}};
  const std::string piece = parvisel::base64::encode("saved");
  const std::string digest = "d81c55f49c5bb0d36bc11e3966ec4efab66f8dfefbbc1761161ca9d230e5466a";

  std::vector<std::string> landed;  // below sub/, for each write or save that succeeded
  int tried = 0;
  {
    // The swapper lives only in this block, so the folders stand still by the time the checks
    // below look at them by name.
    Swapper swapper(share / "sub", share / "swap");
    // Bounded by rounds and by time, so a slow disk cannot stretch the test. The steady clock is
    // not moved by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < until; ++i, ++tried) {
      // Rounds go in fours: write with new folders, plain write, save with new folders, plain
      // save. Round 4 writes sub/d4/f.txt and round 7 saves sub/f7.txt. No name repeats, so an
      // empty .before holds each time.
      const bool create = i % 2 == 0;
      const std::string rel = create ? "d" + std::to_string(i) + "/f.txt" : "f" + std::to_string(i) + ".txt";
      if (i % 4 < 2) {
        const tools::Plan plan{tools::Plan::Write{
            .root = "docs", .path = "sub/" + rel, .content = "written", .before = std::nullopt, .create_dirs = create}};
        // A refusal is no failure here, since a swap in the middle may rightly stop the call. Only
        // successes are noted, to be looked for later.
        if (tools::apply_write(roots, plan)) landed.push_back(rel);
        continue;
      }
      const std::string id = "t" + std::to_string(i);
      ASSERT_TRUE(parvisel::transfer::receive(id, 0, piece).has_value());
      const parvisel::transfer::Save save{parvisel::transfer::part_path(id).value(), digest, 5, false};
      if (parvisel::transfer::apply_save(roots, "docs", "sub/" + rel, create, save)) landed.push_back(rel);
    }
  }

  std::vector<std::string> escaped;
  // Anything at all in away counts as an escape, including an empty folder or a temporary.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(away))
    escaped.push_back(entry.path().lexically_relative(away).string());
  EXPECT_EQ(escaped, std::vector<std::string>{}) << "after " << tried << " writes and saves";

  std::filesystem::path real;  // wherever the folder stood when the swapping stopped
  for (const char* name : {"sub", "swap", "sub.hidden"}) {
    const auto at = share / name;
    // is_directory follows links, so the link to away would pass it too; the is_symlink test rules
    // that out.
    if (!std::filesystem::is_symlink(at) && std::filesystem::is_directory(at)) real = at;
  }
  // If each call had been refused, the empty away folder would prove nothing.
  ASSERT_FALSE(landed.empty());
  for (const auto& rel : landed) EXPECT_TRUE(std::filesystem::is_regular_file(real / rel)) << rel;
  // The iterator does not descend through links to folders, so this covers the share alone. Calls
  // cut short by a swap must have removed their temporaries too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(share))
    EXPECT_EQ(entry.path().filename().string().find(".parvisel-"), std::string::npos) << entry.path();
}

namespace {

// Whether the thread tid of this process waits in the system for a lock held elsewhere.
bool waits_on_a_lock(pid_t tid) {
  // The kernel puts the number of the blocking system call first in this file. For a running
  // thread it holds a word instead, so reading a number fails and the answer is false. A futex
  // wait shows that the thread is blocked, but not on which lock.
  std::ifstream at("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  return at >> call && call == SYS_futex;
}

}  // namespace

// A git (a pull's checkout, say) that lands between a write's check of its path and the write could
// turn a folder on the way into a git folder. A write holds the share from before its check, so a git
// running when it is asked for ends first, and what it did is checked.
TEST_F(ToolsTest, AGitRunningWhenAWriteOrASaveComesEndsBeforeItsCheck) {
  // The folder already has objects and refs, so adding HEAD later is the single step that makes it
  // a git folder.
  put("game/objects/tree.obj", "v 0 0 0\n");
  dir_.mkdir("share/game/refs");
  ASSERT_TRUE(parvisel::transfer::receive("rock", 0, parvisel::base64::encode("saved")).has_value());
  const parvisel::transfer::Save save{parvisel::transfer::part_path("rock").value(),
                                      "d81c55f49c5bb0d36bc11e3966ec4efab66f8dfefbbc1761161ca9d230e5466a", 5, false};
  const std::pair<const char*, std::function<parvisel::Result<Json>()>> changes[] = {
      {"write",
       [&] {
         return tools::apply_write(roots_, tools::Plan{tools::Plan::Write{.root = "docs",
                                                                          .path = "game/objects/rock.obj",
                                                                          .content = "v 1 1 1\n",
                                                                          .before = std::nullopt,
                                                                          .create_dirs = false}});
       }},
      {"save", [&] { return parvisel::transfer::apply_save(roots_, "docs", "game/objects/rock.obj", false, save); }},
  };
  for (const auto& [what, change] : changes) {
    // The first round leaves HEAD behind, which would get the second change refused with no race
    // at all. Removing a file that is not there is no error.
    std::filesystem::remove(share_ / "game/HEAD");
    std::filesystem::remove(share_ / "game/objects/rock.obj");
    // Taken before the thread starts, so the change is sure to find the share held. The pointer
    // lets the hold end at a chosen moment.
    auto git = std::make_unique<parvisel::policy::ShareHold>(
        parvisel::policy::hold_for_git(std::filesystem::canonical(share_)));
    // Zero means that the thread has not started yet. The id is atomic because it is polled while
    // the thread runs; the plain string is read only after join().
    std::atomic<pid_t> tid{0};
    std::string said;
    std::thread writer([&] {
      tid = ::gettid();
      said = outcome(change());
    });
    // Once the change waits for the share, the git lays the folder out as a git folder and ends.
    EXPECT_TRUE(parvisel::test::eventually([&] { return tid != 0 && waits_on_a_lock(tid); }));
    // HEAD has to be in place before the hold is released. A change that checked its path before
    // waiting would have seen an ordinary folder and would go on to write rock.obj.
    put("game/HEAD", "ref: refs/heads/main\n");
    git.reset();
    writer.join();
    EXPECT_EQ(said, "error: that is inside a repository's git folder; use the git tools for the repository") << what;
    EXPECT_FALSE(std::filesystem::exists(share_ / "game/objects/rock.obj")) << what;
  }
}

namespace {

// A write into dir killed after half its bytes, as kill -9 leaves one: the real atomic write with this
// module's temporary name, in a child that dies mid-write. Gives the temporary's path.
std::filesystem::path killed_mid_write(const std::filesystem::path& dir, const std::string& name) {
  // The child must never return into the test runner it was copied from, so each way out of it is
  // _exit or the signal.
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto folder = parvisel::fs::open_folder(dir);
    if (!folder) ::_exit(1);
    const parvisel::fs::AtomicWrite how{.temp = parvisel::fs::replacement_temp({}, name),
                                        .stale = parvisel::fs::AtomicWrite::Stale::Fail};
    (void)parvisel::fs::write_atomic_at(
        folder->get(), name,
        [](int fd) -> parvisel::Status {
          (void)parvisel::fs::write_all(fd, "half of it");
          ::raise(SIGKILL);
          // Never reached, as SIGKILL cannot be caught; it only satisfies the return type. For the
          // same reason no cleanup runs and the temporary stays.
          return {};
        },
        how);
    ::_exit(1);
  }
  // Waiting also reaps the child. Until then its id would still belong to a process, and its
  // temporary would not count as a dead one's. A child that left through _exit(1) fails the check
  // on the signal.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The temporary carries the child's id, not the parent's. The name is spelled out for f.txt,
  // which both callers pass.
  return dir / (".f.txt.parvisel-" + std::to_string(pid));
}

// Sets the access and modification times back. Links are not followed, so ageing a link leaves its
// target's times alone.
void age(const std::filesystem::path& file, std::chrono::hours back) {
  const std::time_t when = std::time(nullptr) - std::chrono::seconds(back).count();
  const struct timespec at[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), at, AT_SYMLINK_NOFOLLOW), 0) << file;
}

}  // namespace

// Writes and saves killed mid-way (kill -9, a crash) leave half-written temporaries in the owner's
// share under names that carry the dead process's id; the next write or save into that folder clears
// them, and nothing else.
TEST_F(ToolsTest, AWriteOrASaveClearsTheTemporariesOfKilledWritesInItsFolder) {
  dir_.mkdir("share/sub");
  const auto killed = killed_mid_write(share_, "f.txt");
  const auto killed_in_sub = killed_mid_write(share_ / "sub", "f.txt");
  ASSERT_EQ(slurp(killed), "half of it");
  const std::string own = std::to_string(::getpid());
  // The names that stay each miss one condition: a process that has ended, a leading dot, the
  // marker, or an id made of digits only. 99999999 is above the highest process id Linux hands
  // out, so no running process can have it.
  const std::vector<std::pair<std::string, bool>> left = {
                                                            // name in the share, and whether it goes
      {killed.filename().string(), true},
      {".photo.jpg.parvisel-99999999", true},
      {".a.txt.parvisel-" + own, true},  // an earlier process that had this one's id
      {".b.txt.parvisel-1", false},     // a process that still runs (pid 1 always does)
      {".bashrc", false},
      {"notes.parvisel-99999999", false},
      {".c.txt.parvisel-99999999x", false},
  };
  for (const auto& [name, goes] : left) {
    // The killed write's file already exists and keeps its real half-written content. Ageing comes
    // after put(), since writing would renew the time.
    if (!std::filesystem::exists(share_ / name)) put(name, "x");
    age(share_ / name, std::chrono::hours(1));
  }
  // Old enough to be cleared, so when it survives the first write, the folder is the only reason.
  age(killed_in_sub, std::chrono::hours(1));
  // Same process id as .a.txt above but not aged: for this id, age alone separates a leftover from
  // a write in progress.
  const auto fresh = put(".d.txt.parvisel-" + own, "this process's write under way");
  const auto outside = dir_.write("outside.txt", "keep");
  // The link's name and age both fit a leftover, so it stays because it is a link. The file it
  // points to must be untouched as well.
  std::filesystem::create_symlink(outside, share_ / ".e.txt.parvisel-99999999");
  age(share_ / ".e.txt.parvisel-99999999", std::chrono::hours(1));

  const tools::Plan plan{tools::Plan::Write{
      .root = "docs", .path = "new.txt", .content = "new", .before = std::nullopt, .create_dirs = false}};
  ASSERT_EQ(outcome(tools::apply_write(roots_, plan)), R"({"path":"docs/new.txt","bytes":3,"created":true})");
  for (const auto& [name, goes] : left) EXPECT_EQ(std::filesystem::exists(share_ / name), !goes) << name;
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::is_symlink(share_ / ".e.txt.parvisel-99999999"));
  EXPECT_EQ(slurp(outside), "keep");
  EXPECT_TRUE(std::filesystem::exists(killed_in_sub)) << "only the folder written into is cleared";

  ASSERT_TRUE(parvisel::transfer::receive("t1", 0, parvisel::base64::encode("saved")).has_value());
  const parvisel::transfer::Save save{parvisel::transfer::part_path("t1").value(),
                                      "d81c55f49c5bb0d36bc11e3966ec4efab66f8dfefbbc1761161ca9d230e5466a", 5, false};
  // A save clears its folder as a write does, and this one goes into sub, where the second
  // leftover has been waiting.
  ASSERT_TRUE(parvisel::transfer::apply_save(roots_, "docs", "sub/saved.txt", false, save).has_value());
  EXPECT_FALSE(std::filesystem::exists(killed_in_sub));
  EXPECT_EQ(slurp(share_ / "sub/saved.txt"), "saved");
}
