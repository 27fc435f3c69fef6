#pragma once
// A folder and a link trading places from another process, for tests of whether what the tools check in
// a shared folder is what they use. Owned by one thread of the test.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace parvisel::test {

// Another process that keeps trading the places of a folder and a link, as fast as it can, until it
// is stopped.
class Swapper {
 public:
  Swapper(const std::filesystem::path& folder, const std::filesystem::path& link) : pid_(::fork()) {
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string hidden = folder.string() + ".hidden";
    const std::string target = std::filesystem::read_symlink(link).string();
    for (;;) {
      if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) continue;
      // Without an exchange the link takes the folder's name for a moment in four steps.
      ::rename(folder.c_str(), hidden.c_str());
      ::symlink(target.c_str(), folder.c_str());
      ::unlink(folder.c_str());
      ::rename(hidden.c_str(), folder.c_str());
    }
  }
  ~Swapper() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

}  // namespace parvisel::test
