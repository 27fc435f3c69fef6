#pragma once
// The page events the agent's cdp action watches for, kept until its next call takes them: bounded in
// number and in bytes, the oldest dropped first, so a page that logs without end cannot fill memory.
// Threading: owned by the Browser and used by the thread that holds it.
#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>
#include <utility>

#include "core/util/json.hpp"

namespace parvisel::browser {

class CaughtEvents {
 public:
  static constexpr std::size_t kKept = 500;
  // Of all kept events together, as compact JSON.
  static constexpr std::size_t kBytes = 2000000;
  // A larger event is kept without its parameters, with their size.
  static constexpr std::size_t kEventBytes = 1000000;

  void push(std::string_view method, const Json& params);
  // {method, params} of every kept event, oldest first; none are kept afterwards.
  Json take();
  void clear();
  // Drops the kept events whose parameters the test holds for.
  void drop_if(const std::function<bool(const Json& params)>& test);

 private:
  std::deque<std::pair<Json, std::size_t>> events_;  // each with its size
  std::size_t bytes_ = 0;
};

}  // namespace parvisel::browser
