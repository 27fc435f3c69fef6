#pragma once
// The launcher the broker uses for the real browser: finds a Chromium-family program and starts or
// attaches to it as the lent Browser. Stateless; any thread.
#include "core/browser/driver.hpp"

namespace parvisel::browser {

class ChromiumLauncher final : public Launcher {
 public:
  std::optional<std::filesystem::path> find_executable(std::string_view configured) override;
  Result<std::unique_ptr<Driver>> launch(const std::filesystem::path& executable, const std::filesystem::path& profile,
                                         bool headless, const std::vector<std::string>& args) override;
};

}  // namespace parvisel::browser
