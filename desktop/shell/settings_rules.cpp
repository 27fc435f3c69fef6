// The next text size and the comparison of shared folders.
#include "desktop/shell/settings_rules.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>

namespace parvisel::shell {

namespace {

constexpr int STEPS = static_cast<int>(std::size(TEXT_SIZES));
constexpr int ACTUAL = 2;  // 1.0

int step_of(float factor) {
  for (int i = 0; i < STEPS; ++i)
    if (std::fabs(TEXT_SIZES[i] - factor) <= 0.01f) return i;
  return ACTUAL;
}

// Compared component by component, so repeated and trailing separators make no difference.
bool same_path(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : std::filesystem::path(p))
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

std::optional<float> next_text_size(float current, int delta) {
  const float next = delta == 0 ? 1.0f : TEXT_SIZES[std::clamp(step_of(current) + (delta < 0 ? -1 : 1), 0, STEPS - 1)];
  if (std::fabs(next - current) <= 0.001f) return std::nullopt;
  return next;
}

bool shares_differ(const std::vector<Root>& running, const std::vector<Root>& stored) {
  if (running.size() != stored.size()) return true;
  for (size_t i = 0; i < running.size(); ++i) {
    const Root& a = running[i];
    const Root& b = stored[i];
    if (a.name != b.name || a.mode != b.mode || !same_path(a.path, b.path)) return true;
  }
  return false;
}

}  // namespace parvisel::shell
