/*
 * Checks the steps that come before a browser runs: reading the port it left in its profile,
 * making that profile private, picking a program from PATH and building the argument list. The
 * file-based tests lay out small files in a TempDir and call the functions on them, so no real
 * browser is started. The PATH tests replace the variable through EnvGuard and one also changes
 * the working folder. Both settings belong to the whole process, so these tests can't run beside
 * others in threads of the same process.
 */
#include "core/browser/discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser {
namespace {

namespace fs = std::filesystem;
using parvisel::test::EnvGuard;
using parvisel::test::TempDir;

TEST(ActivePort, FirstLineRules) {
  struct Case {
    std::string_view line;
    std::optional<std::uint16_t> port;
  };
  // The limit is on the value, not on the length: 0000000000065535 has 16 digits and passes, while
  // 00065536 is one too high and gives nothing. 0 is a port here, distinct from no port.
  const Case cases[] = {{"9222", 9222},
                        {"+9222", 9222},
                        {"  9222 ", 9222},
                        {"0", 0},
                        {"65535", 65535},
                        {"65536", {}},
                        {"-1", {}},
                        {"92a2", {}},
                        {"", {}},
                        {"++9222", {}},
                        {"99999999999", {}},
                        {"000080", 80},
                        {"+0009222", 9222},
                        {"0000000000065535", 65535},
                        {"00065536", {}}};
  for (const Case& c : cases) EXPECT_EQ(port_of_line(c.line), c.port) << "line '" << c.line << "'";
}

TEST(ActivePort, ReadsPortAndBrowserIdFromTheFile) {
  TempDir dir;
  // The first line ends in \r\n, so the carriage return must not spoil the number.
  dir.write("p/DevToolsActivePort", "41234\r\n/devtools/browser/abc\n");
  auto port = read_active_port(dir / "p");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->port, 41234);
  EXPECT_EQ(port->browser_path, "/devtools/browser/abc");
  dir.write("q/DevToolsActivePort", "");
  EXPECT_FALSE(read_active_port(dir / "q"));
  EXPECT_FALSE(read_active_port(dir / "none"));
}

TEST(Profile, IsMadeAndKeptPrivate) {
  TempDir dir;
  ASSERT_TRUE(ensure_profile(dir / "a/b/browser"));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "a/b/browser").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that existed with looser rights is tightened too.
  ::chmod((dir / "a/b/browser").c_str(), 0755);
  ASSERT_TRUE(ensure_profile(dir / "a/b/browser"));
  ASSERT_EQ(::stat((dir / "a/b/browser").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A regular file stands where a parent folder is needed, so the profile can't be made.
  dir.write("file", "x");
  EXPECT_FALSE(ensure_profile(dir / "file/browser"));
}

TEST(FindExecutable, ConfiguredPathWinsOrNothing) {
  TempDir dir;
  const fs::path program = dir.write("my-browser", "#!/bin/sh\n");
  EXPECT_EQ(find_executable(program.string()), program);
  EXPECT_EQ(find_executable((dir / "missing").string()), std::nullopt);
}

TEST(FindExecutable, SearchesPathByNameFirstAndSkipsRelativeEntries) {
  TempDir dir;
  dir.write("early/google-chrome", "");
  dir.write("late/chromium", "");
  dir.mkdir("early/brave-browser");  // a folder is not a program
  dir.write("work/chromium-browser", "");
  const std::string path = (dir / "early").string() + "::work:" + (dir / "late").string();
  EnvGuard env("PATH", path);
  // Names are the outer loop: chromium in a later entry beats google-chrome in an earlier one.
  EXPECT_EQ(find_executable(""), dir / "late/chromium");

  // An empty or relative entry would find a planted program in the working folder.
  const fs::path before = fs::current_path();
  // Inside work, the empty entry and the dot both lead to chromium-browser, so only skipping them
  // gives nothing.
  fs::current_path(dir / "work");
  EnvGuard only_relative("PATH", std::string(":.:work"));
  EXPECT_EQ(find_executable(""), std::nullopt);
  // The check above is an EXPECT, so this line is reached after a failure too and later tests
  // start in the usual folder.
  fs::current_path(before);
}

TEST(Installed, OneRowPerNameInPairOrder) {
  TempDir dir;
  dir.write("a/chromium-browser", "");
  dir.write("b/chromium", "");
  dir.write("b/google-chrome", "");
  dir.write("b/google-chrome-stable", "");
  // Both Chromium names exist, and the row takes b/chromium although a/chromium-browser comes
  // earlier in PATH.
  EnvGuard env("PATH", (dir / "a").string() + ":" + (dir / "b").string() + ":relative");
  const auto rows = installed();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Google Chrome");
  EXPECT_EQ(rows[0].program, dir / "b/google-chrome");
  EXPECT_EQ(rows[1].name, "Chromium");
  EXPECT_EQ(rows[1].program, dir / "b/chromium");
  EnvGuard unset("PATH", std::nullopt);
  EXPECT_TRUE(installed().empty());
}

TEST(LaunchArguments, AddressBeforeHeadlessAndExtras) {
  const auto argv = launch_arguments("/usr/bin/chromium", "/p", true, {"--a", "--b"});
  ASSERT_EQ(argv.size(), 14u);
  EXPECT_EQ(argv[0], "/usr/bin/chromium");
  EXPECT_EQ(argv[1], "--user-data-dir=/p");
  EXPECT_EQ(argv[2], "--remote-debugging-port=0");
  EXPECT_EQ(argv[3], "--remote-debugging-address=127.0.0.1");
  EXPECT_EQ(argv[10], "about:blank");
  EXPECT_EQ(argv[11], "--headless=new");
  EXPECT_EQ(argv[12], "--a");
  EXPECT_EQ(argv[13], "--b");
  // With neither headless nor extras, nothing follows the start page.
  EXPECT_EQ(launch_arguments("/c", "/p", false, {}).back(), "about:blank");
}

}  // namespace
}  // namespace parvisel::browser
