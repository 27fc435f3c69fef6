#pragma once
// Limits on the part files of transfers waiting in the configuration folder, so that an agent that may
// only send pieces cannot fill the owner's disk unseen. Call from one thread at a time (the broker's).
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::transfer {

// The most all part files together may hold (512 MiB).
inline constexpr std::uint64_t kPartsMax = 536870912;
// Part files untouched this long are abandoned.
inline constexpr std::chrono::hours kPartsStale{24};

// receive(), refused when the part files together would pass kPartsMax with this piece.
Result<Json> receive_within_cap(std::string_view id, std::uint64_t offset, std::string_view data);

// Removes part files not changed for `age`; what cannot be removed stays.
void remove_stale_parts(std::chrono::seconds age = kPartsStale);

}  // namespace parvisel::transfer
