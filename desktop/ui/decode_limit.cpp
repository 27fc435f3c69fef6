#include "desktop/ui/decode_limit.hpp"

#include <QImageReader>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace parvisel::ui {

namespace {
struct Limits {
  std::mutex mutex;
  std::condition_variable released;
  int mib = 0;
  int holders = 0;
  std::deque<std::pair<std::uint64_t, int>> waiting;  // ticket and limit, oldest first
  std::uint64_t tickets = 0;

  // The limit in force takes more readers unless another limit is waiting its turn, which would otherwise
  // wait for as long as pictures keep coming. Once the last reader is done, the turn goes to the limit
  // that has waited longest, not to whichever reader wakes first.
  bool open_to(int wanted) const {
    if (holders == 0) return waiting.empty() || waiting.front().second == wanted;
    if (mib != wanted) return false;
    return std::none_of(waiting.begin(), waiting.end(), [&](const auto& w) { return w.second != wanted; });
  }
};

Limits& limits() {
  static Limits* shared = new Limits;  // decoder threads may outlive static destruction
  return *shared;
}
}  // namespace

DecodeLimit::DecodeLimit(int mib) {
  Limits& l = limits();
  std::unique_lock lock(l.mutex);
  if (!l.open_to(mib)) {
    const std::uint64_t ticket = ++l.tickets;
    l.waiting.emplace_back(ticket, mib);
    l.released.wait(lock, [&] { return l.open_to(mib); });
    std::erase_if(l.waiting, [&](const auto& w) { return w.first == ticket; });
  }
  if (l.holders == 0 && l.mib != mib) {
    QImageReader::setAllocationLimit(mib);
    l.mib = mib;
  }
  ++l.holders;
}

int DecodeLimit::waiting() {
  Limits& l = limits();
  std::lock_guard lock(l.mutex);
  return static_cast<int>(l.waiting.size());
}

DecodeLimit::~DecodeLimit() {
  Limits& l = limits();
  {
    std::lock_guard lock(l.mutex);
    if (--l.holders > 0) return;
  }
  l.released.notify_all();
}

}  // namespace parvisel::ui
