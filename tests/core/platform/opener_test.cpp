/*
 * Checks that open_external passes an address to the xdg-open found on PATH and returns false when
 * there is none. One test puts a recording script in its place; the other swaps the opener for a
 * function through replace_opener and then puts the old one back.
 */
#include "core/platform/opener.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace platform = parvisel::platform;
using parvisel::test::EnvGuard;
using parvisel::test::TempDir;

namespace {

// Waits for a file the detached opener writes; the opener is not waited for by design.
std::string wait_for(const std::filesystem::path& path) {
  (void)parvisel::test::eventually([&] { return std::filesystem::exists(path); });
  return parvisel::test::slurp(path);
}

}  // namespace

TEST(Opener, StartsTheSystemOpenerWithTheAddressAsOneArgument) {
  TempDir dir;
  const auto record = dir / "args";
  // The script writes its argument count and first argument to a .tmp file and then renames it,
  // because wait_for looks only for existence and could otherwise read half a record.
  const auto opener = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + record.string() +
                                                    ".tmp\"\n"
                                                    "echo noise; echo more noise >&2\n"
                                                    "mv \"" +
                                                    record.string() + ".tmp\" \"" + record.string() + "\"\n");
  ::chmod(opener.c_str(), 0755);
  EnvGuard path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");

  // A shell would split this address or run its touch command. The count of 1 and the missing
  // pwned file show that it arrived whole.
  const std::string address = "https://example.test/a b?x='1'&y=$(touch " + (dir / "pwned").string() + ");z";
  EXPECT_TRUE(platform::open_external(address));
  EXPECT_EQ(wait_for(record), "1\n" + address + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(Opener, MissingOpenerAndReplacedOpener) {
  TempDir dir;
  dir.mkdir("empty");
  EnvGuard path("PATH", (dir / "empty").string());
  EXPECT_FALSE(platform::open_external("https://example.test/"));

  std::vector<std::string> seen;
  auto previous = platform::replace_opener([&](std::string_view address) {
    seen.emplace_back(address);
    return true;
  });
  EXPECT_TRUE(platform::open_external("/some/file.pdf"));
  EXPECT_EQ(seen, (std::vector<std::string>{"/some/file.pdf"}));
  // The value returned is the function being replaced, here the lambda above. It refers to the
  // local seen, so it must be taken out before the test ends.
  EXPECT_FALSE(platform::replace_opener(std::move(previous)) == nullptr);
  EXPECT_FALSE(platform::open_external("https://example.test/"));  // the system's opener again
  EXPECT_EQ(seen.size(), 1u);
}
