#include "core/chat/cache.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/util/fs.hpp"

namespace parvisel::chat {

std::filesystem::path cache_file(const std::filesystem::path& dir, std::int64_t thread_id) {
  return dir / ("thread-" + std::to_string(thread_id) + ".json");
}

std::vector<plane::Msg> read_cache(const std::filesystem::path& dir, std::int64_t thread_id) {
  auto text = fs::read_file(cache_file(dir, thread_id));
  if (!text) return {};
  auto records = plane::read_msgs(*text);
  if (!records) return {};
  std::stable_sort(records->begin(), records->end(),
                   [](const plane::Msg& a, const plane::Msg& b) { return a.seq < b.seq; });
  auto same = [](const plane::Msg& a, const plane::Msg& b) { return a.seq == b.seq; };
  records->erase(std::unique(records->begin(), records->end(), same), records->end());
  return std::move(*records);
}

void write_cache(const std::filesystem::path& dir, std::int64_t thread_id, const std::vector<plane::Msg>& records) {
  if (!fs::create_dirs(dir)) return;
  (void)::chmod(dir.c_str(), 0700);  // the cache still works in a folder others can read
  // No fixed temporary name: two writes of one thread may overlap, and each needs a file of its own.
  // A failed write leaves the previous file, which is all an aid can ask.
  (void)fs::write_atomic(cache_file(dir, thread_id), plane::write_msgs(records), {.mode = 0600, .sync = false});
}

}  // namespace parvisel::chat
