#pragma once
// How a worker job of the shell tells the window that a result is waiting: the window fills it with a
// queued call of its poll. Any thread may call it, any number of times; a call must never block.
#include <functional>

namespace parvisel::shell {

using Wake = std::function<void()>;

}  // namespace parvisel::shell
