#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/docs/kind.hpp"
#include "core/platform/system.hpp"
#include "core/policy/paths.hpp"
#include "core/policy/share_lock.hpp"
#include "core/transfer/file.hpp"
#include "core/transfer/transfer.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"
#include "core/util/fs.hpp"

namespace parvisel::transfer {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunk = 65536;
constexpr std::string_view kChanged = "the received file changed after the owner saw it";

bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string megabytes(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// Copies the whole source into the temporary file fd; the source must still be size bytes long.
Status copy_from(const File& source, std::uint64_t size, int fd) {
  std::uint64_t copied = 0;
  for (;;) {
    auto piece = PARVISEL_TRY(read_at(source, copied, kCopyChunk));
    if (piece.empty()) break;
    if (auto written = fs::write_all(fd, piece); !written) return written;
    copied += piece.size();
  }
  if (copied != size) return fail(std::string(kChanged));
  // A flush failure is not fatal: the data is written, only its way to the disk is uncertain.
  platform::flush_to_disk(fd);
  return {};
}

}  // namespace

Result<PreparedSave> prepare_save(const std::vector<Root>& roots, std::string_view root, std::string_view path,
                                  std::string_view id, std::string_view sha256, bool create_dirs, bool replace) {
  auto part = PARVISEL_TRY(part_path(id));
  struct stat st{};
  if (::lstat(part.c_str(), &st) != 0) return fail("nothing was received for that transfer");
  if (!S_ISREG(st.st_mode)) return fail(std::string(kPartNotAFile));
  // Size, digest and first bytes all come from one open file, so they describe the same bytes.
  auto file = PARVISEL_TRY(open_regular(part, st));
  auto sum = PARVISEL_TRY(digest(file));
  if (!same_hex(sha256, sum.hex)) return fail("what arrived does not match the file that was sent; send it again");

  auto target = policy::resolve_target(roots, root, path,
                                       create_dirs ? policy::Parents::MayBeMissing : policy::Parents::MustExist);
  if (!target) return fail(std::string(target.error().text()));
  bool exists = false;
  if (::lstat(target->path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail("there is a folder with that name");
    if (!replace) return fail("a file with that name is already there; choose another name, or set replace");
    exists = true;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return fail(last_os_error());
  }

  const std::string head = read_head(std::move(file));
  const auto mime = docs::image_mime(target->path.native(), head);
  std::string preview = std::string(exists ? "replace " : "save ") + target->shown + " (" +
                        std::string(mime ? *mime : "file") + ", " + megabytes(sum.size) + " MB)";
  if (exists) preview += "\nthe file there now is replaced";
  return PreparedSave{Save{part, std::move(sum.hex), sum.size, exists}, std::move(preview)};
}

Result<Json> apply_save(const std::vector<Root>& roots, std::string_view root, std::string_view path, bool create_dirs,
                        const Save& save) {
  // The part stays open from the check to the copy, so what is copied is what was digested.
  struct stat st{};
  auto part = PARVISEL_TRY(open_regular(save.part, st));
  auto sum = PARVISEL_TRY(digest(part));
  if (sum.hex != save.sha256 || sum.size != save.size) return fail(std::string(kChanged));

  // Held from before the check, so no git lands between the check and the save.
  const policy::ShareHold hold = policy::hold_for_write(roots, root);
  auto target = policy::resolve_target(roots, root, path,
                                       create_dirs ? policy::Parents::Create : policy::Parents::MustExist);
  if (!target) return fail(std::string(target.error().text()));
  const stdfs::path parent = target->path.parent_path();
  if (parent.empty()) return fail("no folder");
  const std::string name = target->path.filename().native();
  if (name.empty() || name == "." || name == "..") return fail("no name");

  // From here on everything happens inside this folder, so a folder on the way swapped for a link since
  // the check above cannot carry the file elsewhere.
  auto folder = fs::open_inside(target->root, parent, {.create = create_dirs});
  if (!folder) return fail(os_error_text(folder.error()));
  // What saves killed before this process started left here is cleared before this save adds its own.
  fs::remove_stale_temps(folder->get(), fs::Temps::Replacement);
  bool stands = ::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!stands && errno != ENOENT && errno != ENOTDIR) return fail(last_os_error());
  if (stands != save.exists || (stands && !S_ISREG(st.st_mode)))
    return fail("the folder changed after the owner saw this; save again");

  const fs::AtomicWrite how{
      .mode = 0666, .temp = fs::replacement_temp({}, name), .stale = fs::AtomicWrite::Stale::Fail, .sync = false};
  auto fill = [&](int fd) { return copy_from(part, save.size, fd); };
  PARVISEL_TRY(fs::write_atomic_at(folder->get(), name, fill, how));
  ::unlink(save.part.c_str());

  Json answer = Json::object();
  answer["path"] = target->shown;
  answer["bytes"] = save.size;
  answer["replaced"] = save.exists;
  return answer;
}

}  // namespace parvisel::transfer
