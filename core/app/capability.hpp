#pragma once
// The three powerful browser actions the owner decides on separately. Pure; any thread.
#include <optional>
#include <string_view>

namespace parvisel::app {

struct Capability {
  std::string_view action;
  std::string_view name;  // as kept in the settings' "allow"
  std::string_view label;
  std::string_view description;
};

inline constexpr Capability kCapabilities[] = {
    {"screenshot", "screenshot", "Screenshots", "take a picture of the page"},
    {"eval", "script", "Scripts", "run JavaScript in pages"},
    {"cdp", "devtools", "Full DevTools", "any DevTools command: network traffic, storage, cookies, device emulation"},
};

inline std::optional<Capability> capability_of(std::string_view action) {
  for (const Capability& c : kCapabilities)
    if (c.action == action) return c;
  return std::nullopt;
}

// The capability kept under this name in the settings' "allow"; none for any other text.
inline std::optional<Capability> capability_named(std::string_view name) {
  for (const Capability& c : kCapabilities)
    if (c.name == name) return c;
  return std::nullopt;
}

}  // namespace parvisel::app
