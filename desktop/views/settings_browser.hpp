#pragma once
// The Browser section of the settings panel: which browser is lent, how long pointer marks stay, and the
// level of each page capability. A pure function of its model (the browser list is scanned by the root
// view, never here); built and clicked on the main thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

struct BrowserCapability {
  std::string_view key;
  std::string_view title;
  std::string_view description;
};
// Row k's level button j has the id "power-<4 k + j>".
inline constexpr std::array<BrowserCapability, 3> kBrowserCapabilities{{
    {"screenshot", "Screenshots", "take a picture of the page"},
    {"script", "Scripts", "run JavaScript in pages"},
    {"devtools", "Full DevTools", "any DevTools command: network traffic, storage, cookies, device emulation"},
}};
inline constexpr std::array<config::Level, 3> kCapabilityLevels{config::Level::Off, config::Level::Ask,
                                                                config::Level::Allowed};
using CapabilityLevels = std::array<config::Level, kBrowserCapabilities.size()>;

// Each row's level as the browser settings hold it.
CapabilityLevels capability_levels(const config::BrowserCfg& browser);

struct BrowserChoice {
  std::string name;  // display name
  std::string path;  // executable; empty for "Automatic"
  bool operator==(const BrowserChoice&) const = default;
};

struct BrowserSettingsModel {
  std::string path;  // the lent browser's executable as stored; empty for "Automatic"
  std::uint32_t point_secs = 0;
  CapabilityLevels levels = capability_levels({});  // row k's level; a new configuration's by default
  std::vector<BrowserChoice> installed;             // the installed browsers as the root view last found them
};

// "Automatic", the installed browsers in order, then "Other: …" for a stored path that is none of them.
std::vector<BrowserChoice> browser_choices(const std::vector<BrowserChoice>& installed, const std::string& stored);

// Header and card. ("bpick", i) calls pick_browser(path i), the pointer buttons set_point_secs(0 or 15),
// ("power", 4 k + j) set_browser_capability(key k, level j).
std::vector<ui::Element> render_browser_section(const BrowserSettingsModel& model, const Palette& palette,
                                                Actions& actions);

}  // namespace parvisel::views
