#pragma once
// Finding a browser program, the profile folder the lent browser runs on, and what the browser writes
// into it. No shared state; any thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace parvisel::browser {

// The names a Chromium-family browser's program has on PATH, in the order they are looked for.
inline constexpr std::array<std::string_view, 6> kProgramNames{
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "brave-browser", "microsoft-edge"};

// A configured path when something exists there (no search then), else the first application
// bundle, else the first of the known program names on PATH.
std::optional<std::filesystem::path> find_executable(std::string_view configured);

struct Installed {
  std::string name;  // display name, at most one row each
  std::filesystem::path program;
};
// The browsers the settings picker offers.
std::vector<Installed> installed();

// Creates the folder with its parents and keeps it to its owner (0700), also when it existed.
Status ensure_profile(const std::filesystem::path& profile);

// What DevToolsActivePort says: the port on its first line and the browser's websocket path on its
// second ("/devtools/browser/<id>"; empty when missing).
struct ActivePort {
  std::uint16_t port = 0;
  std::string browser_path;
};
inline constexpr std::string_view kActivePortFile = "DevToolsActivePort";
std::optional<ActivePort> read_active_port(const std::filesystem::path& profile);
// The port on a first line, as the file's rules read it.
std::optional<std::uint16_t> port_of_line(std::string_view first_line);

// The arguments the lent browser starts with, the program first.
std::vector<std::string> launch_arguments(const std::filesystem::path& program, const std::filesystem::path& profile,
                                          bool headless, const std::vector<std::string>& extra);

}  // namespace parvisel::browser
