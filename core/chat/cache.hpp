#pragma once
// The thread caches: the newest messages of each thread in a small file, so that a reopened thread shows
// its recent history before the service answers. Only an aid: a file that does not read is no file.
// Any thread; concurrent writes of one thread each finish with a rename of a temporary file of their own,
// so the file always holds one whole write.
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

// Best effort: makes dir (mode 0700) and replaces the file; any failure leaves the previous file.
void write_cache(const std::filesystem::path& dir, std::int64_t thread_id, const std::vector<plane::Msg>& records);

}  // namespace parvisel::chat
