// The next text size and the comparison of shared folders.
#include "desktop/shell/settings_rules.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>

#include "core/util/fs.hpp"

namespace parvisel::shell {

namespace {

constexpr int kSteps = static_cast<int>(std::size(kTextSizes));
// An index into kTextSizes, so a size inserted before 1.0 must move it too.
constexpr int kActual = 2;  // 1.0

int step_of(float factor) {
  for (int i = 0; i < kSteps; ++i)
    if (std::fabs(kTextSizes[i] - factor) <= 0.01f) return i;
  return kActual;
}

}  // namespace

std::optional<float> next_text_size(float current, int delta) {
  // Only the sign of delta counts. From 1.35 (index 5) a +1 gives 1.5; at 2.0 (index 8) the clamp
  // holds the index at 8, so the check below returns none.
  const float next = delta == 0 ? 1.0f : kTextSizes[std::clamp(step_of(current) + (delta < 0 ? -1 : 1), 0, kSteps - 1)];
  if (std::fabs(next - current) <= 0.001f) return std::nullopt;
  return next;
}

bool shares_differ(const std::vector<Root>& running, const std::vector<Root>& stored) {
  // Past this check the lengths are equal, which keeps stored[i] in range in the loop.
  if (running.size() != stored.size()) return true;
  for (size_t i = 0; i < running.size(); ++i) {
    const Root& a = running[i];
    const Root& b = stored[i];
    if (a.name != b.name || a.mode != b.mode || !fs::same_path(a.path, b.path)) return true;
  }
  return false;
}

}  // namespace parvisel::shell
