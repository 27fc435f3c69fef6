#include "core/tools/apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/system.hpp"
#include "core/policy/paths.hpp"
#include "core/policy/share_lock.hpp"
#include "core/tools/change_text.hpp"
#include "core/util/fs.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::tools {

namespace stdfs = std::filesystem;

Result<Json> apply_write(const std::vector<config::Root>& roots, const Plan& plan) {
  const Plan::Write* write = plan.as<Plan::Write>();
  if (write == nullptr) return fail("not a write");
  // Held from before the check, so no git lands between the check and the write.
  const policy::ShareHold hold = policy::hold_for_write(roots, write->root);
  auto target = policy::resolve_target(roots, write->root, write->path,
                                       write->create_dirs ? policy::Parents::Create : policy::Parents::MustExist);
  if (!target) return fail(std::string(target.error().text()));
  const stdfs::path parent = target->path.parent_path();
  if (parent.empty()) return fail("no folder");
  const std::string name = target->path.filename().native();
  if (name.empty() || name == "." || name == "..") return fail("no name");

  // Everything below happens inside this folder, so a folder on the way swapped for a link since the
  // check above cannot carry the read or the write elsewhere.
  auto folder = fs::open_inside(target->root, parent, {.create = write->create_dirs});
  if (!folder) return fail(os_error_text(folder.error()));
  const int dir = folder->get();
  // What writes killed before this process started left here is cleared before this write adds its own.
  fs::remove_stale_temps(dir, fs::Temps::Replacement);

  auto current = PARVISEL_TRY(read_for_change_at(dir, name));
  if (current != write->before)
    return fail("the file changed after the owner saw this change; read it again and redo the change");

  auto fill = [&](int fd) -> Status {
    if (auto written = fs::write_all(fd, write->content); !written) return written;
    // The data is written either way; only its way to the disk would be uncertain.
    platform::flush_to_disk(fd);
    struct stat st{};
    if (current.has_value() && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      ::fchmod(fd, st.st_mode & 07777);
    return {};
  };
  // Exclusive: a stale temporary of this process id is an error, not a file to write through.
  const fs::AtomicWrite how{
      .mode = 0666, .temp = fs::replacement_temp({}, name), .stale = fs::AtomicWrite::Stale::Fail, .sync = false};
  PARVISEL_TRY(fs::write_atomic_at(dir, name, fill, how));

  Json answer = Json::object();
  answer["path"] = target->shown;
  answer["bytes"] = static_cast<std::uint64_t>(write->content.size());
  answer["created"] = !current.has_value();
  if (write->replacements != 0) answer["replacements"] = write->replacements;
  return answer;
}

}  // namespace parvisel::tools
