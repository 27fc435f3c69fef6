#pragma once
// Drives real programs in a real X server, as a person would: a private Xvfb, programs started in process
// groups of their own, their robot map read back, and clicks and keys sent with xdotool at the centres of
// named elements. Everything started is ended and reaped when its owner is dropped, also when a test
// fails half way. One test thread; nothing here is shared between threads.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/process.hpp"
#include "core/util/result.hpp"

namespace parvisel::e2e {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// A program in a process group of its own, its output going to two files. Dropping it ends the group:
// SIGTERM, up to the grace period, then SIGKILL, and the leader is reaped.
class Proc {
 public:
  // unset: names taken out of our environment before env is added.
  static Result<Proc> start(const std::vector<std::string>& argv, Env env, const std::filesystem::path& out,
                            const std::filesystem::path& err, std::vector<std::string> unset = {});
  // Takes charge of a child started elsewhere that leads a process group of its own.
  static Proc adopt(pid_t pid);
  Proc() = default;
  Proc(Proc&& other) noexcept : pid_(std::exchange(other.pid_, -1)), ended_(other.ended_) {}
  Proc& operator=(Proc&& other) noexcept;
  ~Proc() { stop(); }

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the program to end on its own; its way of ending when it did.
  std::optional<process::Ended> wait_end(std::chrono::milliseconds limit);
  // Ends the whole group (see above). Safe to call more than once.
  void stop(std::chrono::milliseconds grace = 3s);

 private:
  pid_t pid_ = -1;
  std::optional<process::Ended> ended_;  // the leader has ended but is not reaped yet
};

// A private X server on a free display, with the tools that look at it and act on it.
class Desktop {
 public:
  // Starts Xvfb (1280x800, 24 bits, 96 dpi, no TCP); ok() tells whether it came up, error() why not.
  explicit Desktop(const std::filesystem::path& folder);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // ":N"
  const std::string& display() const { return display_; }

  // Runs xdotool with these arguments on this display.
  Result<std::string> xdo(const std::vector<std::string>& args) const;
  // The whole screen as a kPng file.
  Status screenshot(const std::filesystem::path& png) const;

 private:
  std::string error_;
  std::string display_;
  Proc server_;
};

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// The robot map file a program keeps: element name -> bounds in the window's logical pixels.
std::map<std::string, Box> read_robot_map(const std::filesystem::path& file);

// One program with a window on the desktop, its robot map and its output files.
class Windowed {
 public:
  // argv[0] is a path. PARVISEL_ROBOT_MAP and DISPLAY are set here; env adds to them. What could reach
  // outside the test (the session bus, the application's own variables) is taken out first.
  Windowed(Desktop& desktop, const std::filesystem::path& folder, const std::vector<std::string>& argv, Env env);
  bool started() const { return start_error_.empty(); }
  const std::string& start_error() const { return start_error_; }

  // The element's bounds now, when the map holds it.
  std::optional<Box> element(const std::string& name) const;
  // Waits until the map holds the element (or, for gone, until it does not).
  bool wait_for(const std::string& name, std::chrono::milliseconds limit = 30s) const;
  bool wait_gone(const std::string& name, std::chrono::milliseconds limit = 30s) const;
  // The first map name that starts with prefix, waiting for one.
  std::optional<std::string> wait_for_prefix(const std::string& prefix, std::chrono::milliseconds limit = 30s) const;
  std::map<std::string, Box> map() const { return read_robot_map(map_path_); }

  // The program's visible top-level window, waiting for it to be mapped.
  Result<std::string> window(std::chrono::milliseconds limit = 30s);
  // Where the window's content begins on the screen (no window manager: no frame around it).
  Result<std::pair<long, long>> origin();
  // Moves the pointer to the element's centre and clicks the left button there (presses: 2 double-clicks).
  Status click(const std::string& name, std::chrono::milliseconds limit = 30s, int presses = 1);
  // Turns the wheel by notches (up when negative) over the element's centre, as a person scrolls what it
  // holds.
  Status scroll(const std::string& name, int notches);
  // The same at a point of the window's content.
  Status wheel(double x, double y, int notches);
  // Types text into the focused widget of the window / presses a key chord ("ctrl+q", "Return").
  Status type(const std::string& text);
  Status key(const std::string& chord);

  // What the program wrote so far.
  std::string out() const;
  std::string err() const;
  // Waits until its standard output holds the text.
  bool wait_out(const std::string& text, std::chrono::milliseconds limit = 30s) const;

  Proc& proc() { return proc_; }
  const std::filesystem::path& map_path() const { return map_path_; }

 private:
  Desktop& desktop_;
  std::filesystem::path map_path_, out_path_, err_path_;
  std::string start_error_;
  std::string window_;
  Proc proc_;
};

// Polls cond every 50 ms until it holds or the limit passes; its last value. The limit only catches a hang.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s);

}  // namespace parvisel::e2e
