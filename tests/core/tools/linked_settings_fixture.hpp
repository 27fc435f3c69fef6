#pragma once
// A shared repository that holds the owner's settings: config.json links to a file below the shared
// folder (an owner who keeps it with their dotfiles), which carries the account key.
#include <filesystem>
#include <string_view>

#include "core/config/config.hpp"
#include "tests/core/tools/tools_fixture.hpp"

namespace parvisel::test {

inline constexpr std::string_view kOwnersKey = "sk-owner-7f3a";

inline Config owners_settings() {
  Config c;
  c.key = std::string(kOwnersKey);
  return c;
}

class LinkedSettingsTest : public ToolsTest {
 protected:
  // config.json made a link to `rel` below the shared folder, which then holds the owner's settings.
  void link_settings(std::string_view rel) {
    std::filesystem::create_directories(dir_ / "settings");
    ASSERT_TRUE(owners_settings().save_to(share_ / rel).has_value());
    std::filesystem::create_symlink(share_ / rel, dir_ / "settings/config.json");
  }
};

}  // namespace parvisel::test
