// The relaunch after an update: the helper starts the new copy only once the old process has ended.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/platform/installer.hpp"
#include "core/util/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/paths.hpp"

namespace platform = parvisel::platform;
namespace process = parvisel::process;
using parvisel::test::TempDir;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kHelper = parvisel::test::build_dir() / "desktop/parvisel-relaunch";

// Waits up to limit for a file to appear.
bool appears(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return std::filesystem::exists(path);
}

pid_t start(const std::vector<std::string>& argv) {
  process::Options options;
  options.discard_output = true;
  auto child = process::spawn(argv, options);
  EXPECT_TRUE(child.has_value());
  return child ? child->pid : -1;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  process::reap(pid);
}

std::vector<std::string> touch(const std::filesystem::path& marker) {
  return {"/bin/sh", "-c", "touch '" + marker.string() + "'"};
}

}  // namespace

TEST(Relaunch, TheNewCopyStartsOnlyAfterTheOldProcessEnded) {
  TempDir dir;
  const auto marker = dir / "started";
  const pid_t old = start({"/bin/sleep", "30"});
  std::vector<std::string> argv{kHelper.string(), "20", std::to_string(old)};
  for (auto& a : touch(marker)) argv.push_back(a);
  const pid_t helper = start(argv);

  EXPECT_FALSE(appears(marker, 400ms)) << "started while the old process still ran";
  end(old);
  EXPECT_TRUE(appears(marker, 5s));
  process::reap(helper);
}

TEST(Relaunch, AParentThatEndedCountsAsEndedBeforeItIsReaped) {
  TempDir dir;
  const auto marker = dir / "started";
  // The old process starts the helper and ends; nobody reaps it while the helper waits.
  const std::string script = "'" + kHelper.string() + "' 20 $$ /bin/sh -c \"touch '" + marker.string() +
                             "'\" & sleep 0.6";
  const pid_t old = start({"/bin/sh", "-c", script});
  EXPECT_FALSE(appears(marker, 300ms));
  EXPECT_TRUE(appears(marker, 5s));
  process::reap(old);
}

TEST(Relaunch, AnOldProcessThatHangsIsWaitedForAtMostTheBound) {
  TempDir dir;
  const auto marker = dir / "started";
  const pid_t old = start({"/bin/sleep", "30"});
  std::vector<std::string> argv{kHelper.string(), "1", std::to_string(old)};
  for (auto& a : touch(marker)) argv.push_back(a);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t helper = start(argv);
  EXPECT_TRUE(appears(marker, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  process::reap(helper);
  end(old);
}

TEST(Relaunch, BadCommandsAndTheCommandOfAnUpdate) {
  for (const auto& argv : std::vector<std::vector<std::string>>{{kHelper.string(), "5", "1"},
                                                                {kHelper.string(), "x", "1", "/bin/true"},
                                                                {kHelper.string(), "5", "0", "/bin/true"},
                                                                {kHelper.string(), "5", "1", "true"}}) {
    auto r = process::run(argv);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 2) << argv.size();
  }
  // A pid that is gone: no wait, and a program that cannot start is reported.
  auto r = process::run({kHelper.string(), "5", "999999999", "/no/such/program"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 127);
  EXPECT_EQ(r->err, "parvisel-relaunch: /no/such/program: No such file or directory\n");

  EXPECT_EQ(platform::relaunch_command("/opt/P.app/bin/parvisel-relaunch", "/opt/P.app", 4242),
            (std::vector<std::string>{"/opt/P.app/bin/parvisel-relaunch", "60", "4242",
                                      "/opt/P.app/" + std::string(platform::bundle_executable())}));
}

// After the swap the old folder, with the helper beside the running program, is gone: the helper that
// ships in the new copy waits instead, so the new copy never starts beside the old one.
TEST(Relaunch, TheNewCopysOwnHelperWaits) {
  TempDir dir;
  const auto bundle = dir.mkdir("Apps") / platform::kBundleName;
  const auto program = bundle / platform::bundle_executable();
  const auto started = dir / "started";
  const auto own = dir / "own-helper";
  dir.write(std::filesystem::relative(program, dir.path()).string(), "#!/bin/sh\ntouch '" + started.string() + "'\n");
  const auto helper = program.parent_path() / platform::kRelaunchHelper;
  dir.write(std::filesystem::relative(helper, dir.path()).string(),
            "#!/bin/sh\ntouch '" + own.string() + "'\nexec '" + kHelper.string() + "' \"$@\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);

  const pid_t old = start({"/bin/sleep", "30"});
  platform::relaunch_after(bundle, old);
  EXPECT_TRUE(appears(own, 5s)) << "the helper of the new copy was not the one used";
  EXPECT_FALSE(appears(started, 300ms)) << "started while the old process still ran";
  end(old);
  EXPECT_TRUE(appears(started, 5s));
}
