#pragma once
// The bounds that keep reading any one document small in memory and time.
#include <cstddef>
#include <cstdint>

namespace parvisel::docs {

// Most text handed back for one document.
inline constexpr size_t kTextCap = 409600;
// Most text a gatherer keeps: one byte past the cap tells that there was more. Gatherers stop at it
// inside a cell or a text node too, so no document grows its text beyond it.
inline constexpr size_t kGatherCap = kTextCap + 1;
// Most bytes inflated from one zip member, whatever its header claims.
inline constexpr uint64_t kMemberCap = 64ull << 20;
// Most bytes inflated from all members of one document together, so many members near the member
// cap cannot keep a read going for minutes.
inline constexpr uint64_t kArchiveBudget = 256ull << 20;

}  // namespace parvisel::docs
