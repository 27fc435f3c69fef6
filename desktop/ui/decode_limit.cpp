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

DecodeLimit::DecodeLimit(int mib) {
  Limits& l = limits();
  std::unique_lock lock(l.mutex);
  if (!l.open_to(mib)) {
    ++l.waiting[mib];
    l.released.wait(lock, [&] { return l.open_to(mib); });
    --l.waiting[mib];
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
  int count = 0;
  for (const auto& [size, readers] : l.waiting) count += readers;
  return count;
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
