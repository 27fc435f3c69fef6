#pragma once
// Text gathered from a document, and the bound every gatherer keeps to. Plain values, no state.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/docs/limits.hpp"

namespace parvisel::docs {

// Text gathered from a document before the cap.
struct Gathered {
  std::string text;
  bool cut_short = false;  // parts were left unread to keep the read bounded
};

// Appends what still fits below limit bytes.
inline void append_within(std::string& out, std::string_view part, size_t limit = kGatherCap) {
  if (out.size() < limit) out.append(part.substr(0, limit - out.size()));
}
inline void append_within(std::string& out, size_t count, char c, size_t limit = kGatherCap) {
  if (out.size() < limit) out.append(std::min(count, limit - out.size()), c);
}

}  // namespace parvisel::docs
