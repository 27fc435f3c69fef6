#pragma once
// The robot map: while PARVISEL_ROBOT_MAP names a file, every named element records what shows of its
// bounds each frame (nothing when a scroller or the window cuts it off whole), and a writer thread keeps
// the file equal to the last complete frame's map.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/util/result.hpp"
#include "desktop/ui/recorder.hpp"

namespace parvisel {

struct Bounds {
  float x = 0, y = 0, width = 0, height = 0;  // logical pixels from the window content's top-left
};

using RobotMapInstant = std::chrono::steady_clock::time_point;

class RobotMap {
 public:
  explicit RobotMap(bool enabled, RobotMapInstant start = std::chrono::steady_clock::now())
      : enabled_(enabled), frame_start_(start) {}
  bool enabled() const { return enabled_; }

  // Inserts or replaces the name's entry in the map of the current frame.
  void record(std::string_view name, Bounds bounds);
  // A new frame begins: the current map becomes the previous one unless it is empty. The frame's boxes
  // are recorded in the drawing widget's coordinates; origin is that widget's place in the window content
  // (below a menu bar), added to every box so the map stays in window-content coordinates.
  void frame_start(RobotMapInstant now, Bounds origin = {});
  // The text to write now: the previous map while the frame is younger than 60 ms (it may still be
  // recording), else the current one.
  std::string text_to_write(RobotMapInstant now);

 private:
  const bool enabled_;
  std::mutex mutex_;
  RobotMapInstant frame_start_;
  Bounds origin_;
  std::map<std::string, Bounds, std::less<>> current_;
  std::map<std::string, Bounds, std::less<>> previous_;
};

// The element layer's hook (ui::set_bounds_recorder) through which named boxes report to `map`, which
// outlives the hook.
ui::BoundsRecorder bounds_recorder(RobotMap& map);

// The process-wide map, made on first use from PARVISEL_ROBOT_MAP (robot_map_init); when the variable
// holds a usable path the writer thread starts then and the element layer's bounds recorder is set, so
// every named box of the views reports to the map. Made on the main thread, before the first frame.
RobotMap& robot_map();
void robot_map_record(std::string_view name, Bounds bounds);
// The frame step of the root view's render; origin as for RobotMap::frame_start.
void robot_map_frame_start(Bounds origin = {});

// The map as compact JSON: {"name":[x,y,width,height],...}.
std::string robot_map_json(const std::map<std::string, Bounds, std::less<>>& map);
// A 32-bit float as the shortest text that reads back the same, whole numbers with ".0"; null when not finite.
std::string robot_map_number(float value);

// One pass of the writer: writes text when it differs from last_written; remembers it on success.
Status write_robot_map_pass(const std::filesystem::path& path, const std::string& text, std::string& last_written);
// The writer thread: every 100 ms, for as long as the map is enabled.
void write_robot_map_loop(RobotMap& map, std::filesystem::path path);

}  // namespace parvisel
