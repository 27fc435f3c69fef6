#include "core/tools/apply.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/policy/paths.hpp"
#include "core/tools/change_text.hpp"
#include "core/transfer/file.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"
#include "core/util/fs.hpp"

namespace parvisel::tools {

namespace stdfs = std::filesystem;

Result<Json> apply_write(const std::vector<config::Root>& roots, const Plan& plan) {
  const Plan::Write* write = plan.as<Plan::Write>();
  if (write == nullptr) return fail("not a write");
  auto target = policy::resolve_target(roots, write->root, write->path,
                                       write->create_dirs ? policy::Parents::Create : policy::Parents::MustExist);
  if (!target) return fail(std::string(target.error().text()));
  auto current = read_for_change(target->path);
  if (!current) return fail(current.error());
  if (*current != write->before)
    return fail("the file changed after the owner saw this change; read it again and redo the change");

  const stdfs::path parent = target->path.parent_path();
  if (parent.empty()) return fail("no folder");
  const std::string name = target->path.filename().native();
  if (name.empty() || name == "." || name == "..") return fail("no name");

  const stdfs::path temp = fs::replacement_temp(parent, name);
  // Exclusive and never through a link: a stale temporary of this process id is an error, not a file
  // to write through.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error());
  transfer::File out(fd);
  auto abandon = [&](std::string message) {
    static_cast<void>(out.close());
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (auto written = transfer::write_all(out, write->content); !written) return abandon(written.error());
  // The data is written either way; only its way to the disk would be uncertain.
  ::fsync(out.fd());
  if (current->has_value()) {
    struct stat st {};
    if (::lstat(target->path.c_str(), &st) == 0) ::fchmod(out.fd(), st.st_mode & 07777);
  }
  if (auto closed = out.close(); !closed) return abandon(closed.error());
  if (::rename(temp.c_str(), target->path.c_str()) != 0) {
    std::string message = last_os_error();
    ::unlink(temp.c_str());
    return fail(std::move(message));
  }

  Json answer = Json::object();
  answer["path"] = target->shown;
  answer["bytes"] = static_cast<std::uint64_t>(write->content.size());
  answer["created"] = !current->has_value();
  if (write->replacements != 0) answer["replacements"] = write->replacements;
  return answer;
}

}  // namespace parvisel::tools
