/*
 * Passes the launcher's calls on to the browser code and keeps nothing between them.
 */
#include "core/browser/launcher.hpp"

#include "core/browser/browser.hpp"
#include "core/browser/discovery.hpp"

namespace parvisel::browser {

std::optional<std::filesystem::path> ChromiumLauncher::find_executable(std::string_view configured) {
  // The namespace is needed: the bare name would find this method and call itself without end.
  return browser::find_executable(configured);
}

Result<std::unique_ptr<Driver>> ChromiumLauncher::launch(const std::filesystem::path& executable,
                                                         const std::filesystem::path& profile, bool headless,
                                                         const std::vector<std::string>& args) {
  auto launched = PARVISEL_TRY(Browser::launch(executable, profile, headless, args));
  // Ownership goes to the caller, who sees only a Driver.
  return std::unique_ptr<Driver>(std::move(launched));
}

}  // namespace parvisel::browser
