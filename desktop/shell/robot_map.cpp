/*
 * Collects the bounds of named elements frame by frame and mirrors them to a file as JSON. The
 * first use of robot_map makes the map and, if it is enabled, hooks the element layer and starts
 * the writer thread. After that the drawing side fills the current map through frame_start and
 * record, while the loop takes its text under the same mutex and writes the file outside it, so a
 * slow disk does not hold up a frame.
 */
#include "desktop/shell/robot_map.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/util/fs.hpp"
#include "core/util/text.hpp"
#include "core/util/thread.hpp"

namespace parvisel {

namespace {

constexpr auto kWriteInterval = std::chrono::milliseconds(100);
constexpr auto kFrameSettle = std::chrono::milliseconds(60);

void append_name(std::string& out, std::string_view name) {
  out += '"';
  for (char ch : name) {
    // As a signed char, a UTF-8 byte such as 0xC3 would be negative and be taken for a control
    // character below.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

RobotMap* robot_map_init() {
  const char* value = std::getenv("PARVISEL_ROBOT_MAP");
  if (!value || !*value || !text::valid_utf8(value)) return new RobotMap(false);
  // Not freed: the detached thread and the recorder both keep a reference to it.
  auto* map = new RobotMap(true);
  // Named elements of the views report their bounds through the element layer.
  ui::set_bounds_recorder(bounds_recorder(*map));
  start_detached(write_robot_map_loop, std::ref(*map), std::filesystem::path(value));
  return map;
}

}  // namespace

void RobotMap::record(std::string_view name, Bounds bounds) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  bounds.x += origin_.x;
  bounds.y += origin_.y;
  // The map compares without building a string, so only a new name allocates its key.
  auto it = current_.find(name);
  if (it == current_.end()) {
    current_.emplace(std::string(name), bounds);
  } else {
    it->second = bounds;
  }
}

void RobotMap::frame_start(RobotMapInstant now, Bounds origin) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  frame_start_ = now;
  origin_ = origin;
  // An empty frame leaves the last map with content in place. The clear is needed because a
  // moved-from map has unspecified content.
  if (!current_.empty()) previous_ = std::move(current_);
  current_.clear();
}

std::string RobotMap::text_to_write(RobotMapInstant now) {
  std::lock_guard lock(mutex_);
  // For a frame begun at 1000 ms, 1040 gives the previous map and 1060 the current one. The caller
  // reads the clock before taking the lock, so a frame may start in between and now may be the
  // earlier.
  const bool young = now < frame_start_ || now - frame_start_ < kFrameSettle;
  return robot_map_json(!previous_.empty() && young ? previous_ : current_);
}

ui::BoundsRecorder bounds_recorder(RobotMap& map) {
  return [&map](std::string_view name, const QRectF& r) {
    map.record(name, {static_cast<float>(r.x()), static_cast<float>(r.y()), static_cast<float>(r.width()),
                      static_cast<float>(r.height())});
  };
}

RobotMap& robot_map() {
  static RobotMap* map = robot_map_init();  // made once; other threads wait for it
  return *map;
}

void robot_map_record(std::string_view name, Bounds bounds) { robot_map().record(name, bounds); }

void robot_map_frame_start(Bounds origin) { robot_map().frame_start(std::chrono::steady_clock::now(), origin); }

std::string robot_map_number(float value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const float magnitude = std::fabs(value);
  // Window coordinates stay in plain notation; only extreme values use an exponent.
  const bool plain = magnitude == 0 || (magnitude >= 1e-5f && magnitude < 1e16f);
  // Without a format to_chars picks the shorter form, which would turn 100000 into 1e+05.
  auto [end, ec] = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "null";
  std::string out(buf, end);
  // 12 becomes 12.0, while 12.5 and 1e+20 stay as they are.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string robot_map_json(const std::map<std::string, Bounds, std::less<>>& map) {
  std::string out = "{";
  bool first = true;
  // Names come out sorted, so equal maps give equal text and the writer can skip an unchanged one.
  for (const auto& [name, b] : map) {
    if (!first) out += ',';
    first = false;
    append_name(out, name);
    out += ":[" + robot_map_number(b.x) + ',' + robot_map_number(b.y) + ',' + robot_map_number(b.width) + ',' +
           robot_map_number(b.height) + ']';
  }
  out += '}';
  return out;
}

Status write_robot_map_pass(const std::filesystem::path& path, const std::string& text, std::string& last_written) {
  if (text == last_written) return {};
  std::filesystem::path temp = path;
  temp += ".tmp";
  auto done = fs::write_atomic(path, text, {.mode = 0644, .temp = temp, .sync = false});
  if (!done) return done;
  last_written = text;
  return {};
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void write_robot_map_loop(RobotMap& map, std::filesystem::path path) {
  std::string last_written;
  for (;;) {
    std::this_thread::sleep_for(kWriteInterval);
    if (!map.enabled()) return;
    std::string text = map.text_to_write(std::chrono::steady_clock::now());
    (void)write_robot_map_pass(path, text, last_written);  // a failure is tried again on the next pass
  }
}

}  // namespace parvisel
