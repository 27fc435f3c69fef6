/*
 * Measures how far each keyed animation has come in the current frame. begin_frame reads the clock
 * once and clears the seen marks, animate reaches progress through the thread's current animator,
 * and end_frame drops unmarked keys. The three must run in that order for each frame.
 */
#include "desktop/ui/animation.hpp"

#include <algorithm>
#include <cmath>

namespace parvisel::ui {

namespace {
thread_local Animator* current = nullptr;
}

void Animator::begin_frame() {
  now_ = clock_();
  running_ = false;
  for (auto& [key, entry] : entries_) entry.seen = false;
}

float Animator::progress(const std::string& key, const Animation& animation) {
  auto [it, fresh] = entries_.try_emplace(key, Entry{now_, true});
  it->second.seen = true;
  // At least 1 ms, so that a zero duration does not divide by zero.
  const double total = std::max<double>(1.0, static_cast<double>(animation.duration.count()));
  // A clock that reads earlier than the start counts as the start.
  const double elapsed = std::max(0.0, std::chrono::duration<double, std::milli>(now_ - it->second.start).count());
  double t;
  if (animation.repeat) {
    // With a duration of 300 ms, 750 ms elapsed gives 150 / 300 = 0.5; a once-animation would
    // stand at 1.
    t = std::fmod(elapsed, total) / total;
    running_ = true;
  } else {
    t = std::min(1.0, elapsed / total);
    if (t < 1.0) running_ = true;
  }
  float f = static_cast<float>(t);
  return animation.easing ? animation.easing(f) : f;
}

bool Animator::end_frame() {
  // A key left out for one frame loses its start, so it begins again when next drawn.
  std::erase_if(entries_, [](const auto& entry) { return !entry.second.seen; });
  return running_;
}

Animator* current_animator() { return current; }

FrameScope::FrameScope(Animator& animator) : previous_(current) { current = &animator; }
// Restoring the previous animator lets scopes nest.
FrameScope::~FrameScope() { current = previous_; }

Element animate(std::string_view key, const Animation& animation, Element element, const AnimationStep& step) {
  float p;
  if (Animator* a = current_animator()) {
    p = a->progress(std::string(key), animation);
  } else {
    float t = animation.repeat ? 0.0f : 1.0f;
    p = animation.easing ? animation.easing(t) : t;
  }
  return step(std::move(element), p);
}

}  // namespace parvisel::ui
