#include "core/chat/cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "core/util/fs.hpp"

namespace parvisel::chat {

std::filesystem::path cache_file(const std::filesystem::path& dir, std::int64_t thread_id) {
  return dir / ("thread-" + std::to_string(thread_id) + ".json");
}

std::vector<plane::Msg> read_cache(const std::filesystem::path& dir, std::int64_t thread_id) {
  // Never through a link; a FIFO in its place is no cache and must not hold the thread that opens it.
  auto text = fs::read_file(cache_file(dir, thread_id), {.follow_link = false});
  if (!text) return {};
  auto records = plane::read_msgs(*text);
  if (!records) return {};
  std::stable_sort(records->begin(), records->end(),
                   [](const plane::Msg& a, const plane::Msg& b) { return a.seq < b.seq; });
  auto same = [](const plane::Msg& a, const plane::Msg& b) { return a.seq == b.seq; };
  records->erase(std::unique(records->begin(), records->end(), same), records->end());
  return std::move(*records);
}

namespace {

struct Written {
  std::mutex mu;  // held for each whole write
  std::map<std::filesystem::path, std::uint64_t> order;
};

// Never destroyed: detached writers may still be at work while the process exits.
Written& written() {
  static Written* w = new Written;
  return *w;
}

std::atomic<std::uint64_t> orders{0};

}  // namespace

std::uint64_t cache_order() { return ++orders; }

void write_cache(const std::filesystem::path& dir, std::int64_t thread_id, const std::vector<plane::Msg>& records,
                 std::uint64_t order) {
  const std::filesystem::path file = cache_file(dir, thread_id);
  Written& w = written();
  std::lock_guard lock(w.mu);
  if (auto it = w.order.find(file); it != w.order.end() && it->second > order) return;
  w.order[file] = order;
  if (!fs::create_dirs(dir)) return;
  (void)::chmod(dir.c_str(), 0700);  // the cache still works in a folder others can read
  // No fixed temporary name: two writes of one thread may overlap, and each needs a file of its own.
  // A failed write leaves the previous file, which is all an aid can ask.
  (void)fs::write_atomic(file, plane::write_msgs(records), {.mode = 0600, .sync = false});
}

}  // namespace parvisel::chat
