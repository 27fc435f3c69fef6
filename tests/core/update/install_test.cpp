/*
 * Takes an update through its stages against a local FakeService and temporary folders. download()
 * fetches the archive and compares it with the release's digest, unpack_and_check() unpacks it
 * into a folder named after the version and checks the application, swap_in() puts that in place
 * of the installed one, and relaunch_after() starts it once the old process has ended. Most tests
 * take one stage with good and bad input, and the last one chains check, download, unpack and
 * swap, passing each result on. Failures are judged both by their text and by what is left on
 * disk.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/platform/installer.hpp"
#include "core/update/update.hpp"
#include "core/util/http.hpp"
#include "core/util/process.hpp"
#include "tests/support/release_kit.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace update = parvisel::update;
namespace platform = parvisel::platform;
namespace stdfs = std::filesystem;
using parvisel::Json;
using parvisel::test::Answer;
using parvisel::test::EnvGuard;
using parvisel::test::FakeService;
using parvisel::test::make_zip;
using parvisel::test::ReleaseKey;
using parvisel::test::Seen;
using parvisel::test::slurp;
using parvisel::test::TempDir;
using parvisel::test::ZipEntry;

namespace {

// A std::string, so that the expected paths and messages below can be joined with +.
const std::string kApp(platform::kBundleName);

// Every path below the folder, as text relative to it, sorted.
std::vector<std::string> listing(const stdfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing folder gives the same empty list as an empty one.
  if (!stdfs::exists(folder, ec)) return out;
  // The iterator does not enter linked folders by default: a link is listed itself, but not what
  // lies behind it.
  for (auto it = stdfs::recursive_directory_iterator(folder); it != stdfs::recursive_directory_iterator(); ++it)
    out.push_back(it->path().lexically_relative(folder).string());
  // Directory order is unspecified, so the list is sorted to be compared with a fixed one.
  std::sort(out.begin(), out.end());
  return out;
}

// The digest comes from the bytes passed in, not from what the site serves, so a test can alter
// the served body while the release stays as it was.
update::Release release_at(const FakeService& site, const std::string& version, const std::string& bytes) {
  update::Release r;
  r.version = version;
  r.url = site.base() + "/Parvisel-" + version + ".zip";
  r.sha256 = parvisel::hex_lower(parvisel::sha256(bytes));
  return r;
}

// The installed application: an application folder with an old program in it.
stdfs::path install_old(const TempDir& dir) {
  // The program and the info file get contents that differ from any new release, so a later read
  // tells which copy is in place.
  dir.write("Apps/" + kApp + "/" + std::string(platform::bundle_executable()), "old program");
  dir.write("Apps/" + kApp + "/" + std::string(platform::bundle_info()), "old info");
  return dir / ("Apps/" + kApp);
}

}  // namespace

TEST(UpdateDownload, KeepsOnlyTheSignedBytes) {
  TempDir dir;
  FakeService site;
  const std::string bytes = make_zip(parvisel::test::app_entries("2.0"));
  std::string served = bytes;
  // The handler captures the body by reference, so later changes to it are served without a new
  // route.
  site.route("GET", "/Parvisel-2.0.zip", [&](const Seen&) { return Answer::text(served, 200, "application/zip"); });
  const auto folder = dir / "updates";

  auto stored = update::download(release_at(site, "2.0", bytes), folder);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(*stored, folder / "Parvisel-2.0.zip");
  EXPECT_EQ(slurp(*stored), bytes);
  EXPECT_EQ(site.seen("/Parvisel-2.0.zip").at(0).header("user-agent"), "Parvisel/26.1114.1");

  // One changed byte, or a cut body, and nothing is written.
  TempDir other;
  // Flips one bit in the middle and keeps the length, so only the digest can tell the difference.
  served[served.size() / 2] ^= 1;
  EXPECT_EQ(update::download(release_at(site, "2.0", bytes), other / "updates").error(),
            "the download does not match the signed release; nothing was changed");
  // Cut from the untouched bytes, not from the altered body, so that the missing last byte is the
  // only fault.
  served = bytes.substr(0, bytes.size() - 1);
  EXPECT_EQ(update::download(release_at(site, "2.0", bytes), other / "updates").error(),
            "the download does not match the signed release; nothing was changed");
  // Not even the updates folder may exist, since it would appear in this list.
  EXPECT_TRUE(listing(other.path()).empty());

  auto missing = update::download(release_at(site, "3.0", bytes), other / "updates");
  EXPECT_EQ(missing.error(), "could not download the update: 404: ");
  auto odd = release_at(site, "2.0", bytes);
  // The version becomes part of the stored file's name, where "../" would lead out of the folder.
  // The address is still the good one, so the version alone is refused.
  odd.version = "../2.0";
  EXPECT_EQ(update::download(odd, other / "updates").error(), "the release names an odd version");
  EXPECT_TRUE(listing(other.path()).empty());
}

TEST(UpdateDownload, LongBodiesAreCutAtTheCap) {
  FakeService site;
  site.route("GET", "/big",
             [](const Seen&) { return Answer::text(std::string(4 << 20, 'x'), 200, "application/zip"); });
  parvisel::http::Agent agent(parvisel::http::Limits{});
  // Reaching the cap is no error: the first 1000 of 4194304 bytes come back as a success, and a
  // caller has to notice the cut itself. A cap above the size returns the whole body, and a 404 is
  // still a failure.
  auto cut = agent.get_prefix(site.base() + "/big", {}, 1000);
  ASSERT_TRUE(cut.has_value()) << cut.error().text;
  EXPECT_EQ(cut->body, std::string(1000, 'x'));
  auto whole = agent.get_prefix(site.base() + "/big", {}, 8 << 20);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body.size(), 4u << 20);
  auto refused = agent.get_prefix(site.base() + "/nothing", {}, 10);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 404);
}

TEST(UpdateUnpack, ChecksTheApplicationInTheArchive) {
  TempDir dir;
  const auto archive = dir.write("updates/Parvisel-2.0.zip", make_zip(parvisel::test::app_entries("2.0")));
  // A leftover in the very folder the archive unpacks to; the listing below shows that it is
  // cleared first.
  dir.write("updates/unpacked-2.0/stale.txt", "from an earlier try");

  auto bundle = update::unpack_and_check(archive, dir / "updates", "2.0");
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  EXPECT_EQ(*bundle, dir / "updates/unpacked-2.0" / kApp);
  // lib/current is listed without contents because it has to arrive as a link, not as a copy of
  // lib/v1.
  EXPECT_EQ(listing(dir / "updates/unpacked-2.0"),
            (std::vector<std::string>{kApp, kApp + "/" + std::string(platform::bundle_info()), kApp + "/bin",
                                      kApp + "/" + std::string(platform::bundle_executable()), kApp + "/lib",
                                      kApp + "/lib/current", kApp + "/lib/v1", kApp + "/lib/v1/data.txt"}));
  struct stat st{};
  ASSERT_EQ(::stat((*bundle / platform::bundle_executable()).c_str(), &st), 0);
  // The archive's file mode has to survive unpacking, or the new program could not be started.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(stdfs::read_symlink(*bundle / "lib/current"), "v1");
  EXPECT_EQ(slurp(*bundle / "lib/current/data.txt"), "payload");

  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string version;
    std::string error;
  };
  // The entries are taken by value, so each case extends its own copy and the good list stays as
  // it is.
  auto with = [](std::vector<ZipEntry> entries, ZipEntry extra) {
    entries.push_back(std::move(extra));
    return entries;
  };
  const auto good = parvisel::test::app_entries("2.0");
  const std::string leaves = "the update archive holds a path that leaves its folder: ";
  // The first two archives are sound, but the application inside does not match the expected
  // identifier or version. The path cases add one bad entry to a good archive, so that entry alone
  // must cause the refusal and be named in it. The last case pairs a good archive with a version
  // that would lead the unpack folder elsewhere.
  for (const Case& c : {
           Case{"other identifier", parvisel::test::app_entries("2.0", "app.example.other"), "2.0",
                "the update is not the Parvisel version it says it is"},
           Case{"other version", parvisel::test::app_entries("2.1"), "2.0",
                "the update is not the Parvisel version it says it is"},
           Case{"no program", {good[0], good[2]}, "2.0", "the update has no Parvisel.app in it"},
           Case{"empty", {{"readme.txt", "hi"}}, "2.0", "the update has no Parvisel.app in it"},
           Case{"climbs out", with(good, {"../escaped.txt", "x"}), "2.0", leaves + "../escaped.txt"},
           Case{"climbs out inside", with(good, {kApp + "/../../escaped.txt", "x"}), "2.0",
                leaves + kApp + "/../../escaped.txt"},
           Case{"absolute", with(good, {"/tmp/parvisel-escaped.txt", "x"}), "2.0",
                leaves + "/tmp/parvisel-escaped.txt"},
           Case{"link out", with(good, {kApp + "/lib/out", "../../../..", 0777, ZipEntry::Link}), "2.0",
                leaves + kApp + "/lib/out"},
           Case{"absolute link", with(good, {kApp + "/lib/etc", "/etc", 0777, ZipEntry::Link}), "2.0",
                leaves + kApp + "/lib/etc"},
           Case{"odd version", good, "2.0/../..", "the release names an odd version"},
       }) {
    // A fresh folder for each case, so nothing one archive leaves behind can affect the next.
    TempDir scratch;
    const auto zip = scratch.write("in/archive.zip", make_zip(c.entries));
    auto result = update::unpack_and_check(zip, scratch / "out", c.version);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_FALSE(stdfs::exists(scratch / "escaped.txt")) << c.what;
    EXPECT_FALSE(stdfs::exists("/tmp/parvisel-escaped.txt")) << c.what;
  }
}

TEST(UpdateUnpack, DamagedArchivesAreRefused) {
  const std::string bytes = make_zip(parvisel::test::app_entries("2.0"));
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string tampered = bytes;
  // The length stays the same, so the archive's structure is intact and only the checksum is
  // wrong. Cutting the archive in half loses the directory that a zip keeps at its end.
  tampered[bytes.find("payload")] = 'P';  // stored data no longer matches its checksum
  for (const Case& c :
       {Case{"truncated", bytes.substr(0, bytes.size() / 2)}, Case{"tampered", tampered}, Case{"not a zip", "hello"}}) {
    TempDir scratch;
    const auto zip = scratch.write("archive.zip", c.bytes);
    auto result = update::unpack_and_check(zip, scratch / "out", "2.0");
    ASSERT_FALSE(result.has_value()) << c.what;
    // Only the opening words are compared; the detail after the colon is left open and printed on
    // a mismatch.
    EXPECT_TRUE(result.error().starts_with("the update archive is damaged: ")) << c.what << ": " << result.error();
  }
}

// A link is followed as unpacked, through other links, and judged by where it leads even when
// nothing is there yet: out of the application folder (which is moved elsewhere whole) is out.
TEST(UpdateUnpack, LinksThatLeadOutAreRefusedEvenWhenTheyDangle) {
  const auto good = parvisel::test::app_entries("2.0");
  // Starts from a fresh copy of the good entries and puts the links after them, in the order
  // given.
  auto with = [&](std::vector<ZipEntry> extra) {
    auto entries = good;
    for (auto& e : extra) entries.push_back(std::move(e));
    return entries;
  };
  // Names are relative to the application folder, while targets are stored as written and count
  // from the folder the link lies in.
  auto link = [](const std::string& name, std::string target) {
    return ZipEntry{kApp + "/" + name, std::move(target), 0777, ZipEntry::Link};
  };
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string refused;  // the link named in the refusal; empty: unpacked
  };
  // Why links must be followed: lib/up leads to the application folder, so "up/../../outside" in
  // lib/esc climbs from there to the unpack folder, then to its parent. Read as plain text it
  // would be lib/up/../../outside, which seems to stay inside. "../../beside" ends in the unpack
  // folder, which is already too far. The loop never arrives anywhere and is refused under its
  // first link. The last case has a dangling link too, but it leads inside and is accepted.
  for (const Case& c : {
           Case{"dangling, climbing out", with({link("lib/out", "../../../../outside")}), "lib/out"},
           Case{"dangling, absolute", with({link("lib/abs", "/nonexistent-parvisel/x")}), "lib/abs"},
           Case{"dangling, out of the application folder only", with({link("lib/beside", "../../beside")}),
                "lib/beside"},
           Case{"dangling, through another link", with({link("lib/up", ".."), link("lib/esc", "up/../../outside")}),
                "lib/esc"},
           Case{"to the unpack folder, through another link", with({link("lib/up", ".."), link("lib/esc", "up/../..")}),
                "lib/esc"},
           Case{"a loop", with({link("lib/a", "b/x"), link("lib/b", "a/x")}), "lib/a"},
           Case{"through another link, staying in",
                with({link("lib/up", ".."), link("lib/tool", "up/bin/parvisel"),
                      link("lib/later", "up/lib/v2/not-yet")}),
                ""},
       }) {
    TempDir scratch;
    const auto zip = scratch.write("in/archive.zip", make_zip(c.entries));
    auto result = update::unpack_and_check(zip, scratch / "out", "2.0");
    if (c.refused.empty()) {
      ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
      // Reading through lib/tool passes lib/up as well, so equal contents show that both links
      // were unpacked as given.
      EXPECT_EQ(slurp(*result / "lib/tool"), slurp(*result / platform::bundle_executable())) << c.what;
      continue;
    }
    EXPECT_FALSE(result.has_value()) << c.what;
    // The check above lets the remaining cases run after a failure, so a success has to be skipped
    // here: it holds no error to read.
    if (result) continue;
    EXPECT_EQ(result.error(), "the update archive holds a path that leaves its folder: " + kApp + "/" + c.refused)
        << c.what;
    // A refusal takes the whole unpacked folder with it, including entries that were fine.
    EXPECT_FALSE(stdfs::exists(scratch / "out/unpacked-2.0")) << c.what << ": what was unpacked stays";
  }
}

// Sizes are counted as written, since a forger can declare any; the declared ones refuse the plain
// case before anything is written.
TEST(UpdateUnpack, ArchivesThatUnpackPastTheCapAreRefused) {
  // 262144 bytes, four times the 64 KiB cap used below.
  const std::string zeros(256 << 10, '\0');
  auto entries = parvisel::test::app_entries("2.0");
  entries.push_back({kApp + "/lib/zeros", zeros, 0644, ZipEntry::File, true});
  const std::string bomb = make_zip(entries);
  std::uint64_t total = 0;
  // This sum is the exact size the cap is held against: a cap of total is accepted, and total - 1
  // is one byte too few.
  for (const auto& e : entries) total += e.data.size();

  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t cap;
    std::string error;  // empty: unpacked
  };
  // The second case declares 100 bytes for an entry that yields 262144, so it passes any look at
  // the declared sizes and must be stopped while writing. The messages show the units too: 65536
  // is given as 64 KiB, while a cap that is no round number is given in bytes.
  for (const Case& c : {
           Case{"as declared", bomb, 64 << 10, "the update archive unpacks to more than 64 KiB"},
           Case{"declared small", parvisel::test::declare_size(bomb, kApp + "/lib/zeros", 100), 64 << 10,
                "the update archive unpacks to more than 64 KiB"},
           Case{"one byte over", bomb, total - 1,
                "the update archive unpacks to more than " + std::to_string(total - 1) + " bytes"},
           Case{"exactly the cap", bomb, total, ""},
       }) {
    TempDir scratch;
    const auto zip = scratch.write("in/archive.zip", c.bytes);
    auto result = update::unpack_and_check(zip, scratch / "out", "2.0", c.cap);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
      EXPECT_EQ(slurp(*result / "lib/zeros"), zeros);
      continue;
    }
    EXPECT_FALSE(result.has_value()) << c.what;
    if (result) continue;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_FALSE(stdfs::exists(scratch / "out/unpacked-2.0")) << c.what << ": what was unpacked stays";
  }
  // The default cap: what the shell gets when it passes none.
  TempDir scratch;
  // Only the declared size is one byte past 1 GiB. The real data is still 256 KiB, so the refusal
  // has to come from the declaration, and the test needs no large file.
  const auto zip = scratch.write("in/archive.zip",
                                 parvisel::test::declare_size(bomb, kApp + "/lib/zeros", (1u << 30) + 1));
  auto result = update::unpack_and_check(zip, scratch / "out", "2.0");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the update archive unpacks to more than 1 GiB");
}

TEST(UpdateSwap, NewFolderInPlaceAndTheWayBack) {
  TempDir dir;
  const auto installed = install_old(dir);
  const auto fresh = dir.write("updates/unpacked-2.0/" + kApp + "/" + std::string(platform::bundle_executable()),
                               "new");
  const auto new_bundle = dir / ("updates/unpacked-2.0/" + kApp);
  ::chmod(fresh.c_str(), 0755);

  // swap_in() works on a copy: the same unpacked folder serves as the source again in the failing
  // swaps below.
  ASSERT_TRUE(update::swap_in(new_bundle, installed));
  EXPECT_EQ(slurp(installed / platform::bundle_executable()), "new");
  // The old info file is gone, so the folder is replaced whole and not merged. No .new- or .old-
  // folder is left beside it either.
  EXPECT_EQ(listing(dir / "Apps"),
            (std::vector<std::string>{kApp, kApp + "/bin", kApp + "/" + std::string(platform::bundle_executable())}));
  struct stat st{};
  ASSERT_EQ(::stat((installed / platform::bundle_executable()).c_str(), &st), 0);
  // The mode set on the unpacked program has to come through the copy.
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // The second rename fails: the old application is put back under its own name.
  TempDir second;
  const auto old_app = install_old(second);
  int renames = 0;
  // Stands in for the rename step. The first call moves the old application aside and the second,
  // which would put the new one in place, fails. The third is a real rename again, so the old
  // application can be moved back.
  auto failing_second = [&](const stdfs::path& from, const stdfs::path& to) -> parvisel::Status {
    if (++renames == 2) return parvisel::fail("Permission denied (os error 13)");
    stdfs::rename(from, to);
    return {};
  };
  EXPECT_EQ(update::swap_in(new_bundle, old_app, failing_second).error(),
            "could not put the new app in place: Permission denied (os error 13)");
  EXPECT_EQ(slurp(old_app / platform::bundle_executable()), "old program");
  const std::string pid = std::to_string(::getpid());
  // The plain name sorts before the same name with a suffix, so it comes first only if the old
  // application is back.
  EXPECT_EQ(listing(second / "Apps").front(), kApp);
  // After this failure the new copy stays under its temporary name, while the .old- name is free
  // again because that folder was moved back.
  EXPECT_TRUE(stdfs::exists(second / ("Apps/" + kApp + ".new-" + pid)));
  EXPECT_FALSE(stdfs::exists(second / ("Apps/" + kApp + ".old-" + pid)));

  auto failing_first = [](const stdfs::path&, const stdfs::path&) -> parvisel::Status {
    return parvisel::fail("Device or resource busy (os error 16)");
  };
  // The .new- folder from the failed swap is still there, so reaching the first rename shows that
  // a leftover does not block another try. Nothing has been moved at this point and nothing needs
  // undoing.
  EXPECT_EQ(update::swap_in(new_bundle, old_app, failing_first).error(),
            "could not move the old app aside: Device or resource busy (os error 16)");
  EXPECT_EQ(slurp(old_app / platform::bundle_executable()), "old program");

  // A bare name has no parent path, so there is no folder in which to place the new copy.
  EXPECT_EQ(update::swap_in(new_bundle, kApp).error(), "no folder for the app");
  // A parent folder that does not exist is reported in the same words as one that cannot be
  // written.
  const auto nowhere = dir / "missing/folder" / kApp;
  EXPECT_EQ(update::swap_in(new_bundle, nowhere).error(),
            (dir / "missing/folder").string() + " cannot be written by this account");
}

TEST(UpdateBundle, EnclosingApplicationFolder) {
  // The answer is an ancestor folder whose name ends in .app, however deep the program lies below
  // it. The name before the suffix does not matter and the path may be relative, as the last case
  // shows.
  EXPECT_EQ(update::bundle_of("/Applications/Parvisel.app/Contents/MacOS/Parvisel"),
            stdfs::path("/Applications/Parvisel.app"));
  EXPECT_EQ(update::bundle_of("/opt/Parvisel.app/bin/parvisel"), stdfs::path("/opt/Parvisel.app"));
  EXPECT_EQ(update::bundle_of("/home/ada/build/desktop/parvisel"), std::nullopt);
  EXPECT_EQ(update::bundle_of("/Parvisel.app"), std::nullopt);  // the path itself does not count
  EXPECT_EQ(update::bundle_of("relative/Tool.app/x"), stdfs::path("relative/Tool.app"));
}

TEST(UpdateTools, SystemProgramFailures) {
  EXPECT_TRUE(platform::run_tool({"/bin/true"}));
  // The message is built from what the tool wrote to its error output, with the spaces around it
  // trimmed; the exit code is not part of it.
  EXPECT_EQ(platform::run_tool({"/bin/sh", "-c", "echo '  it broke  ' >&2; exit 3"}).error(),
            "/bin/sh failed: it broke");
  // printf pads the zero to 400 digits, of which the message keeps the first 300.
  EXPECT_EQ(platform::run_tool({"/bin/sh", "-c", "printf '%0400d' 0 >&2; exit 1"}).error(),
            "/bin/sh failed: " + std::string(300, '0'));
  // A program that cannot be started gives the system's error directly after its name, without the
  // word "failed".
  EXPECT_EQ(platform::run_tool({"/no/such/tool", "x"}).error(),
            "/no/such/tool: No such file or directory (os error 2)");
}

TEST(UpdateRelaunch, StartsTheNewProgramWithoutAShell) {
  TempDir dir;
  // The quote, the $(...), the semicolon and the spaces would each be read as syntax if the path
  // were pasted into a shell command.
  const auto folder = dir.mkdir("it's $(here) ; ok") / kApp;
  const auto marker = dir / "started";
  // The script writes its own path to a temporary name and then renames it, so the marker is
  // complete from the moment it appears and the wait below cannot read half a line.
  const auto program = dir.write(stdfs::relative(folder / platform::bundle_executable(), dir.path()).string(),
                                 "#!/bin/sh\necho \"$0\" > \"" + marker.string() + ".tmp\"\nmv \"" + marker.string() +
                                     ".tmp\" \"" + marker.string() + "\"\n");
  ::chmod(program.c_str(), 0755);
  // The new copy waits for the old process: here a child stands in for this one, ended by the test (how
  // the helper waits is tested in tests/core/platform/relaunch_test.cpp).
  parvisel::process::Options quiet;
  quiet.discard_output = true;
  // Sleeps far longer than the test should take, so it ends only when killed.
  auto old = parvisel::process::spawn({"/bin/sleep", "600"}, quiet);
  ASSERT_TRUE(old.has_value());
  // Has to return while the old process still runs, since the kill comes after it.
  platform::relaunch_after(folder, old->pid);
  ::kill(old->pid, SIGKILL);
  // A killed child keeps its process id until its parent collects it, so without this the id would
  // still look taken to whoever waits for it.
  parvisel::process::reap(old->pid);
  ASSERT_TRUE(parvisel::test::eventually([&] { return stdfs::exists(marker); })) << "the new program never started";
  // The script received its path as $0; an exact match shows that no character of the odd folder
  // name was changed on the way.
  EXPECT_EQ(slurp(marker), program.string() + "\n");
}

TEST(UpdateEndToEnd, SignedReleaseReplacesTheInstalledFolder) {
  ReleaseKey key;
  TempDir dir;
  const auto installed = install_old(dir);
  FakeService site;
  const std::string archive = make_zip(parvisel::test::app_entries("26.1115.0"));
  std::string served = archive;
  // The signed list describes the archive itself, while the route below serves a separate copy
  // that can be tampered with.
  const Json list = parvisel::test::release_list(key, "26.1115.0", "Parvisel-26.1115.0.zip", archive);
  site.route("GET", "/latest.json", [&](const Seen&) { return Answer::json(list); });
  site.route("GET", "/Parvisel-26.1115.0.zip",
             [&](const Seen&) { return Answer::text(served, 200, "application/zip"); });
  // Points update::check() at the local site for the rest of the test.
  EnvGuard env("PARVISEL_UPDATE_URL", site.base());
  const auto updates = dir / "config/updates";

  // One tampered byte: refused, nothing stored, the installed copy untouched.
  served[served.size() / 3] ^= 0x20;
  // The version passed in is the running one, older than the 26.1115.0 on offer, and the signature
  // is checked against this test's own key.
  auto release = update::check("26.1114.1", key.array());
  // Two layers: the outer one says that the check worked, the inner one that there is a release to
  // install.
  ASSERT_TRUE(release.has_value() && release->has_value());
  EXPECT_EQ(update::download(**release, updates).error(),
            "the download does not match the signed release; nothing was changed");
  EXPECT_FALSE(stdfs::exists(updates));
  EXPECT_EQ(slurp(installed / platform::bundle_executable()), "old program");

  // The same release is used again, so a refused download does not spoil it for another try.
  served = archive;
  auto stored = update::download(**release, updates);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  // The version comes from the signed release, not from the file name, and has to match the one
  // inside the application.
  auto bundle = update::unpack_and_check(*stored, updates, (*release)->version);
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  ASSERT_TRUE(update::swap_in(*bundle, installed));
  EXPECT_EQ(slurp(installed / platform::bundle_executable()), "#!/bin/sh\necho new 26.1115.0\n");
  // Read through the link, so lib/current must have survived both the unpacking and the copy made
  // by the swap.
  EXPECT_EQ(slurp(installed / "lib/current/data.txt"), "payload");
}
