// Installing a picked release: download, unpack and check, swap, restart.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "core/plane/plane.hpp"
#include "core/platform/installer.hpp"
#include "core/update/agent.hpp"
#include "core/update/update.hpp"
#include "core/util/fs.hpp"
#include "core/util/sha256.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::update {

namespace {

namespace stdfs = std::filesystem;

// The tags belong to the search text, so a longer identifier that merely contains this one does
// not match.
constexpr std::string_view kBundleId = "<string>app.yeb.parvisel</string>";

// The move swap_in uses when it is given none. A rename works only within one filesystem, so both
// paths must lie on the same one.
Status system_rename(const stdfs::path& from, const stdfs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return {};
}

// A path that is not there is no error. Other failures are dropped too, so a caller cannot tell
// whether something stayed.
void remove_quietly(const stdfs::path& path) {
  std::error_code ignored;
  stdfs::remove_all(path, ignored);
}

}  // namespace

Result<stdfs::path> download(const Release& release, const stdfs::path& folder) {
  if (!plain_version(release.version)) return fail("the release names an odd version");
  auto answer = release_agent().get_prefix(release.url, release_headers(), kMaxDownload);
  if (!answer) return fail("could not download the update: " + plane::http_error(answer.error()));
  // Checked on the body in memory before the folder is created, so a mismatch writes nothing. The
  // comparison is exact: release.sha256 must be lower case, as pick leaves it.
  if (hex_lower(sha256(answer->body)) != release.sha256)
    return fail("the download does not match the signed release; nothing was changed");
  PARVISEL_TRY(fs::create_dirs(folder));
  stdfs::path archive = folder / ("Parvisel-" + release.version + ".zip");
  PARVISEL_TRY(fs::write_atomic(archive, answer->body, {.mode = 0644}));
  return archive;
}

Result<stdfs::path> unpack_and_check(const stdfs::path& archive, const stdfs::path& folder, std::string_view version,
                                     std::uint64_t max_unpacked) {
  if (!plain_version(version)) return fail("the release names an odd version");
  const stdfs::path unpacked = folder / ("unpacked-" + std::string(version));
  // Files left by an earlier attempt at this version would otherwise mix with the new ones.
  remove_quietly(unpacked);
  PARVISEL_TRY(fs::create_dirs(unpacked));
  if (auto done = platform::unpack_archive(archive, unpacked, max_unpacked); !done) {
    remove_quietly(unpacked);
    return fail(done.error());
  }

  stdfs::path bundle = unpacked / platform::kBundleName;
  std::error_code ec;
  if (!stdfs::exists(bundle / platform::bundle_executable(), ec)) return fail("the update has no Parvisel.app in it");
  auto info = fs::read_file(bundle / platform::bundle_info());
  // With the closing tag in the search text, 26.1114.1 does not match a bundle that says
  // 26.1114.10.
  const std::string version_string = "<string>" + std::string(version) + "</string>";
  if (!info || info->find(kBundleId) == std::string::npos || info->find(version_string) == std::string::npos)
    return fail("the update is not the Parvisel version it says it is");
  PARVISEL_TRY(platform::check_bundle(bundle));
  return bundle;
}

Status swap_in(const stdfs::path& new_bundle, const stdfs::path& installed, const Rename& rename) {
  const Rename& move = rename ? rename : Rename(system_rename);
  const stdfs::path folder = installed.parent_path();
  if (folder.empty()) return fail("no folder for the app");

  // Creating and removing a small file shows early, before the long copy, whether the folder can
  // be written.
  const stdfs::path probe = folder / ".parvisel-write-test";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(folder.string() + " cannot be written by this account");
  ::close(fd);
  ::unlink(probe.c_str());

  const std::string pid = std::to_string(::getpid());
  // Both names lie beside the installed bundle, which keeps the renames on one filesystem; the
  // process id keeps two running updaters apart.
  const stdfs::path copy = folder / (std::string(platform::kBundleName) + ".new-" + pid);
  const stdfs::path old = folder / (std::string(platform::kBundleName) + ".old-" + pid);
  remove_quietly(copy);
  PARVISEL_TRY(platform::copy_bundle(new_bundle, copy));

  // The installed app is untouched up to here. It has to move away first, because a directory
  // cannot be renamed onto one that is not empty.
  if (auto aside = move(installed, old); !aside) return fail("could not move the old app aside: " + aside.error());
  // If the second rename fails, the first is undone. The result of that is dropped, and the caller
  // hears why the new app could not be placed.
  if (auto placed = move(copy, installed); !placed) {
    (void)move(old, installed);
    return fail("could not put the new app in place: " + placed.error());
  }
  remove_quietly(old);
  return {};
}

void relaunch(const stdfs::path& installed) { platform::relaunch(installed); }

// Starts at the parent, so the path itself is not considered:
// /Applications/X.app/Contents/MacOS/tool tries MacOS, then Contents, then returns
// /Applications/X.app. A relative path ends at the empty parent, an absolute one at the root,
// which is its own parent.
std::optional<stdfs::path> bundle_of(const stdfs::path& path) {
  for (stdfs::path at = path.parent_path(); !at.empty(); at = at.parent_path()) {
    if (at.filename().string().ends_with(".app")) return at;
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace parvisel::update
