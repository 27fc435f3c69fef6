#pragma once
// Where this operating system keeps an application's settings.
#include <filesystem>
#include <optional>
#include <string>

namespace parvisel::platform {

enum class Os { Mac, Linux };

// The system this build runs on.
Os current_os();

// The settings folder for an operating system, given the home folder (if any) and XDG_CONFIG_HOME
// (if set): macOS "<home>/Library/Application Support/parvisel"; elsewhere "$XDG_CONFIG_HOME/parvisel"
// when that is absolute, else "<home>/.config/parvisel"; without a home folder "./parvisel".
std::filesystem::path config_folder_for(Os os, const std::optional<std::filesystem::path>& home,
                                        const std::optional<std::string>& xdg_config_home);

// The same for this system, reading XDG_CONFIG_HOME from the environment.
std::filesystem::path config_folder(const std::optional<std::filesystem::path>& home);

}  // namespace parvisel::platform
