#pragma once
// Small decisions of the window's setting operations that need no window: the next text size, and
// whether a reloaded configuration changes what the running session shares. Pure; any thread.
#include <optional>
#include <vector>

#include "core/config/config.hpp"

namespace parvisel::shell {

// The text size steps, smallest first.
inline constexpr float kTextSizes[] = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f, 1.35f, 1.5f, 1.7f, 2.0f};

// The factor after a step (-1 smaller, +1 bigger, 0 back to 1.0), or none when it would not change.
// A factor that is no step (within 0.01) counts as 1.0.
std::optional<float> next_text_size(float current, int delta);

// The shared folders differ, position by position, in name, path (as paths: "/a/b/" is "/a//b") or mode.
bool shares_differ(const std::vector<Root>& running, const std::vector<Root>& stored);

}  // namespace parvisel::shell
