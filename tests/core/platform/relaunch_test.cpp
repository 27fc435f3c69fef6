// The relaunch after an update: the helper starts the new copy only once the old process has ended.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/platform/installer.hpp"
#include "core/util/process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace platform = parvisel::platform;
namespace process = parvisel::process;
using parvisel::test::TempDir;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kHelper = parvisel::test::build_dir() / "desktop/parvisel-relaunch";

bool appears(const std::filesystem::path& path) {
  return parvisel::test::eventually([&] { return std::filesystem::exists(path); });
}

// The helper is asleep in its wait: still its own program, and sleeping. One that did not wait would
// have become the command it starts.
bool waiting(pid_t helper) {
  std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
  std::string line;
  std::getline(stat, line);  // "pid (name) state ..."
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return false;
  return line.substr(open + 1, close - open - 1) == "parvisel-relaun" && line[close + 2] == 'S';
}

// Once the helper waits, or has started the command after all: whether the command had not started then.
bool waits_first(pid_t helper, const std::filesystem::path& marker) {
  EXPECT_TRUE(parvisel::test::eventually([&] { return waiting(helper) || std::filesystem::exists(marker); }));
  return !std::filesystem::exists(marker);
}

pid_t pid_in(const std::filesystem::path& file) {
  EXPECT_TRUE(appears(file));
  return static_cast<pid_t>(std::atol(parvisel::test::slurp(file).c_str()));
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
  const pid_t old = start({"/bin/sleep", "600"});
  std::vector<std::string> argv{kHelper.string(), "600", std::to_string(old)};
  for (auto& a : touch(marker)) argv.push_back(a);
  const pid_t helper = start(argv);

  EXPECT_TRUE(waits_first(helper, marker)) << "started while the old process still ran";
  end(old);
  EXPECT_TRUE(appears(marker));
  process::reap(helper);
}

TEST(Relaunch, AParentThatEndedCountsAsEndedBeforeItIsReaped) {
  TempDir dir;
  const auto marker = dir / "started";
  const auto helper_pid = dir / "helper";
  const auto go = dir / "go";
  // The old process starts the helper and ends when told; nobody reaps it while the helper waits.
  const std::string script = "'" + kHelper.string() + "' 600 $$ /bin/sh -c \"touch '" + marker.string() +
                             "'\" & echo $! > '" + helper_pid.string() + ".tmp' && mv '" + helper_pid.string() +
                             ".tmp' '" + helper_pid.string() + "'; while [ ! -e '" + go.string() +
                             "' ]; do sleep 0.05; done";
  const pid_t old = start({"/bin/sh", "-c", script});
  EXPECT_TRUE(waits_first(pid_in(helper_pid), marker)) << "started while the old process still ran";
  (void)dir.write("go", "");
  EXPECT_TRUE(appears(marker));
  process::reap(old);
}

// The old process hangs for the whole test: the command starts once the bound is over, while it still runs.
TEST(Relaunch, AnOldProcessThatHangsIsWaitedForAtMostTheBound) {
  TempDir dir;
  const auto marker = dir / "started";
  const pid_t old = start({"/bin/sleep", "600"});
  std::vector<std::string> argv{kHelper.string(), "1", std::to_string(old)};
  for (auto& a : touch(marker)) argv.push_back(a);
  const auto before = std::chrono::steady_clock::now();
  const pid_t helper = start(argv);
  EXPECT_TRUE(appears(marker));
  // A busy machine only makes the wait longer; the helper's own millisecond rounding is all it may lose.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 990ms) << "the command started before the bound was over";
  EXPECT_EQ(::kill(old, 0), 0) << "the old process ended: the command may have waited for it";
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
            "#!/bin/sh\necho $$ > '" + own.string() + ".tmp' && mv '" + own.string() + ".tmp' '" + own.string() +
                "'\nexec '" + kHelper.string() + "' \"$@\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);

  const pid_t old = start({"/bin/sleep", "600"});
  platform::relaunch_after(bundle, old);
  EXPECT_TRUE(appears(own)) << "the helper of the new copy was not the one used";
  EXPECT_TRUE(waits_first(pid_in(own), started)) << "started while the old process still ran";
  end(old);
  EXPECT_TRUE(appears(started));
}
