/*
 * Checks where the settings folder is placed: config_folder_for chooses from the system, home and
 * XDG value it is given, so one table covers both systems on either machine, and config_folder
 * must give the same result from the live environment.
 */
#include "core/platform/folders.hpp"

#include <gtest/gtest.h>

#include "tests/support/env_guard.hpp"

namespace platform = parvisel::platform;
using platform::Os;
using std::filesystem::path;

TEST(ConfigFolder, EachSystemBranch) {
  struct Case {
    Os os;
    std::optional<path> home;
    std::optional<std::string> xdg;
    path want;
  };
  // The Mac rows ignore XDG even without a home. On Linux it counts only as an absolute path, so
  // "" and "rel/cfg" fall back to .config under home. With nothing usable left, the folder is
  // ./parvisel.
  const Case cases[] = {
      {Os::Mac, path("/Users/ann"), std::nullopt, "/Users/ann/Library/Application Support/parvisel"},
      {Os::Mac, path("/Users/ann"), "/x/cfg", "/Users/ann/Library/Application Support/parvisel"},
      {Os::Mac, std::nullopt, "/x/cfg", "./parvisel"},
      {Os::Linux, path("/home/ann"), std::nullopt, "/home/ann/.config/parvisel"},
      {Os::Linux, path("/home/ann"), "/x/cfg", "/x/cfg/parvisel"},
      {Os::Linux, path("/home/ann"), "", "/home/ann/.config/parvisel"},
      {Os::Linux, path("/home/ann"), "rel/cfg", "/home/ann/.config/parvisel"},
      {Os::Linux, std::nullopt, "/x/cfg", "/x/cfg/parvisel"},
      {Os::Linux, std::nullopt, std::nullopt, "./parvisel"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::config_folder_for(c.os, c.home, c.xdg), c.want)
        << (c.os == Os::Mac ? "mac " : "linux ") << (c.home ? c.home->string() : "-") << " " << c.xdg.value_or("-");
}

TEST(ConfigFolder, ReadsXdgFromTheEnvironment) {
  {
    parvisel::test::EnvGuard xdg("XDG_CONFIG_HOME", "/x/cfg");
    EXPECT_EQ(platform::config_folder(path("/h")),
              platform::config_folder_for(platform::current_os(), path("/h"), "/x/cfg"));
  }
  // Covers the unset case whatever the machine's own environment holds.
  parvisel::test::EnvGuard xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(platform::config_folder(path("/h")),
            platform::config_folder_for(platform::current_os(), path("/h"), std::nullopt));
}
