#pragma once
// Animations keyed by element id: once-animations keep their start between frames and end in their final
// state; repeating ones cycle. A frame keeps coming while one runs. The clock can be replaced (tests).
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop/ui/element.hpp"

namespace parvisel::ui {

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

struct Animation {
  std::chrono::milliseconds duration{300};
  bool repeat = false;
  std::function<float(float)> easing;  // time fraction -> progress; linear when empty
};

class Animator {
 public:
  explicit Animator(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  Instant now() const { return now_; }

  void begin_frame();
  // The eased progress of the animation under key in this frame; starts it when the key is new.
  float progress(const std::string& key, const Animation& animation);
  // Forgets the keys this frame did not draw; true while any animation still runs.
  bool end_frame();
  bool running() const { return running_; }

 private:
  Clock clock_;
  Instant now_{};
  struct Entry {
    Instant start;
    bool seen = false;
  };
  std::unordered_map<std::string, Entry> entries_;
  bool running_ = false;
};

// The animator of the frame being built, or nullptr outside a frame.
Animator* current_animator();

// Makes an animator current while a frame is built.
class FrameScope {
 public:
  explicit FrameScope(Animator& animator);
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Animator* previous_;
};

using AnimationStep = std::function<Element(Element, float)>;

// Runs element through step with the animation's eased progress for this frame. Outside a frame a
// once-animation shows its end state and a repeating one its start.
Element animate(std::string_view key, const Animation& animation, Element element, const AnimationStep& step);

}  // namespace parvisel::ui
