// The window's own saves: never waiting for config.json's lock on the window's thread, the newest saved
// before the end.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>

#include "desktop/shell/desk_jobs.hpp"
#include "tests/desktop/shell_jobs/home.hpp"

namespace parvisel::shell {
namespace {

using test::Home;
using namespace std::chrono_literals;

// The configuration lock held as another copy of the program holds it.
class OtherCopysLock {
 public:
  explicit OtherCopysLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~OtherCopysLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(WindowSaves, TheWindowsBoundsNeverWaitForTheLockAndTheNewestIsSavedBeforeTheEnd) {
  Home home;
  Config before;
  before.key = "kept";
  home.put(before);
  OtherCopysLock other(home.dir);
  auto jobs = std::make_unique<DeskJobs>(application_jobs());
  auto stored = std::async(std::launch::async, [&] {
    for (float x = 1; x <= 30; ++x) ASSERT_TRUE(jobs->store_window({x, 2, 800, 600}));
  });
  const bool returned = stored.wait_for(5s) == std::future_status::ready;
  other.release();  // so that a save stuck on the lock ends and the test with it
  ASSERT_TRUE(returned) << "a save waited for config.json's lock";
  stored.get();
  EXPECT_EQ(Config::load().window, before.window);  // nothing could be written while the lock was held

  jobs.reset();
  const Config after = Config::load();
  EXPECT_EQ(after.window, (std::array<float, 4>{30, 2, 800, 600}));
  EXPECT_EQ(after.key, "kept");
}

}  // namespace
}  // namespace parvisel::shell
