/*
 * Chooses the settings folder purely from the values passed in, with a thin wrapper supplying the
 * build's system and the live environment; the disk is never touched, so the folder may not exist.
 */
#include "core/platform/folders.hpp"

#include <cstdlib>

namespace parvisel::platform {

namespace {
constexpr const char* kAppFolder = "parvisel";
}

Os current_os() {
#ifdef __APPLE__
  return Os::Mac;
#else
  return Os::Linux;
#endif
}

std::filesystem::path config_folder_for(Os os, const std::optional<std::filesystem::path>& home,
                                        const std::optional<std::string>& xdg_config_home) {
  if (os == Os::Mac) {
    if (home) return *home / "Library/Application Support" / kAppFolder;
  } else {
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
    if (xdg_config_home && !xdg_config_home->empty() && std::filesystem::path(*xdg_config_home).is_absolute())
      return std::filesystem::path(*xdg_config_home) / kAppFolder;
    if (home) return *home / ".config" / kAppFolder;
  }
  // Reached without a home folder when no absolute XDG_CONFIG_HOME applies; the result then
  // depends on the working directory.
  return std::filesystem::path(".") / kAppFolder;
}

std::filesystem::path config_folder(const std::optional<std::filesystem::path>& home) {
  std::optional<std::string> xdg;
  // An unset variable gives null, which must not reach std::string.
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) xdg = v;
  return config_folder_for(current_os(), home, xdg);
}

}  // namespace parvisel::platform
