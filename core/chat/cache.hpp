#pragma once
// The thread caches: the newest messages of each thread in a small file, so that a reopened thread shows
// its recent history before the service answers. Only an aid: a file that does not read is no file.
// Any thread. Writes are made one at a time, each through a temporary file of its own renamed over the
// cache, so the file always holds one whole write; a write that comes later than a newer one of the same
// file (threads overtake each other) is skipped, so older messages never replace newer ones.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/plane/msg.hpp"

namespace parvisel::chat {

// "thread-{id}.json" in dir.
std::filesystem::path cache_file(const std::filesystem::path& dir, std::int64_t thread_id);

// The cached messages, oldest first with no seq twice; empty when the file is missing, damaged or of
// another shape.
std::vector<plane::Msg> read_cache(const std::filesystem::path& dir, std::int64_t thread_id);

// The number of a write asked for now; later calls give higher numbers.
std::uint64_t cache_order();

// Best effort: makes dir (mode 0700) and replaces the file, unless a write of a higher order was already
// made to it; any failure leaves the previous file.
void write_cache(const std::filesystem::path& dir, std::int64_t thread_id, const std::vector<plane::Msg>& records,
                 std::uint64_t order);

}  // namespace parvisel::chat
