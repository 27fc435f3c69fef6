#include "desktop/ui/decode_limit.hpp"

#include <QImageReader>

#include <condition_variable>
#include <map>
#include <mutex>

namespace parvisel::ui {

namespace {
struct Limits {
  std::mutex mutex;
  std::condition_variable released;
  int mib = 0;
  int holders = 0;
  std::map<int, int> waiting;  // by limit

  // Readers under the limit in force may join it unless another limit is waiting its turn, which would
  // otherwise wait for as long as pictures keep coming.
  bool open_to(int wanted) const {
    if (holders == 0) return true;
    if (mib != wanted) return false;
    for (const auto& [size, count] : waiting)
      if (size != wanted && count > 0) return false;
    return true;
  }
};

Limits& limits() {
  static Limits* shared = new Limits;  // decoder threads may outlive static destruction
  return *shared;
}
}  // namespace

DecodeLimit::DecodeLimit(int mib, Clock::time_point deadline) {
  Limits& l = limits();
  std::unique_lock lock(l.mutex);
  if (!l.open_to(mib)) {
    ++l.waiting[mib];
    const auto open = [&] { return l.open_to(mib); };
    // A wait until the largest time point overflows inside the library.
    const bool turn = deadline == Clock::time_point::max() ? (l.released.wait(lock, open), true)
                                                           : l.released.wait_until(lock, deadline, open);
    --l.waiting[mib];
    if (!turn) {
      l.released.notify_all();  // one limit fewer waiting may let others in
      return;
    }
  }
  if (l.holders == 0 && l.mib != mib) {
    QImageReader::setAllocationLimit(mib);
    l.mib = mib;
  }
  ++l.holders;
  held_ = true;
}

DecodeLimit::~DecodeLimit() {
  if (!held_) return;
  Limits& l = limits();
  {
    std::lock_guard lock(l.mutex);
    if (--l.holders > 0) return;
  }
  l.released.notify_all();
}

}  // namespace parvisel::ui
