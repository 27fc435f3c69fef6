/*
 * Runs programs on a private X server, reads from a file where each says its elements are, and
 * sends pointer and key input there through xdotool. A Desktop has to be up first, since its
 * display string goes into the program's environment and into every xdotool call. A click goes
 * from the map file to a box, adds the window's origin and ends as screen coordinates. Proc lies
 * under both the server and the programs and owns a process group from spawn to reap. Waits on
 * elements, windows and output poll through eventually, reading the state afresh each time.
 */
#include "tests/e2e/harness.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QImage>

#include <cmath>
#include <sstream>
#include <thread>

#include "core/util/fs.hpp"
#include "core/util/json.hpp"
#include "tests/e2e/x_grab.hpp"

namespace parvisel::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Output goes to files, so a program that writes much never stalls on a full pipe nobody reads.
constexpr const char* kToFiles = R"(exec "$0" "$@" >"$E2E_OUT" 2>"$E2E_ERR")";

// An unreadable file reads as empty, so callers can poll for output before the file is there.
std::string slurp(const std::filesystem::path& path) { return fs::read_file(path).value_or(""); }

// The value of KEY=VALUE lines as xdotool's --shell output gives them.
std::optional<long> shell_value(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  // The "=" is part of the match: key X takes 150 from "X=150" and passes over longer names that
  // merely begin with X.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key + "=")) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  return std::nullopt;
}

}  // namespace

// ---- Proc ----

Result<Proc> Proc::start(const std::vector<std::string>& argv, Env env, const std::filesystem::path& out,
                         const std::filesystem::path& err, std::vector<std::string> unset) {
  // With sh -c the first word after the script becomes $0, so argv lands in "$0" "$@" unchanged.
  // The script's exec then replaces the shell, which makes the pid, the signals and the exit code
  // those of the program itself.
  std::vector<std::string> line = {"/bin/sh", "-c", kToFiles};
  line.insert(line.end(), argv.begin(), argv.end());
  // The paths travel as variables, so spaces or quotes in them need no escaping in the script.
  env.emplace_back("E2E_OUT", out.string());
  env.emplace_back("E2E_ERR", err.string());
  process::Options options;
  options.set_env = std::move(env);
  options.unset_env = std::move(unset);
  // stop signals -pid_, which reaches the right processes only when the child leads its own group.
  options.new_group = true;
  // adopt keeps nothing but the pid, so a pipe from the spawn would have nobody to read or close
  // it.
  options.discard_output = true;
  auto child = PARVISEL_TRY(process::spawn(line, options));
  return adopt(child.pid);
}

Proc Proc::adopt(pid_t pid) {
  Proc p;
  p.pid_ = pid;
  return p;
}

Proc& Proc::operator=(Proc&& other) noexcept {
  if (this != &other) {
    // The program held so far is ended first, which can block for the default grace period;
    // otherwise its pid would be lost and it would run on.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    // stop does not clear ended_. Left alone, the old program's end would make running() answer
    // false for the new one.
    ended_ = other.ended_;
  }
  return *this;
}

bool Proc::running() {
  if (pid_ < 0 || ended_) return false;
  auto e = process::peek_end(pid_, false);
  // The answer has two layers: the call can fail, or succeed with no end to report. In both cases
  // ended_ stays empty and the program counts as running.
  if (e && *e) ended_ = **e;
  return !ended_;
}

std::optional<process::Ended> Proc::wait_end(std::chrono::milliseconds limit) {
  // running() comes before the clock, so even a limit of zero looks once.
  const auto end = Clock::now() + limit;
  while (running() && Clock::now() < end) std::this_thread::sleep_for(20ms);
  // Empty when the limit passed first. The leader is still unreaped here; stop does that.
  return ended_;
}

void Proc::stop(std::chrono::milliseconds grace) {
  // With pid_ at -1, -pid_ would be 1 and the signals below would go to process 1.
  if (pid_ < 0) return;
  // The leader stays unreaped until the end, so its group id cannot pass to another process meanwhile.
  if (running()) {
    ::kill(-pid_, SIGTERM);
    (void)wait_end(grace);
  }
  // Whatever the group still holds (a helper the program started) goes too.
  ::kill(-pid_, SIGKILL);
  if (!ended_) (void)process::peek_end(pid_, true);
  process::reap(pid_);
  // Makes a second stop, and the destructor after an explicit one, do nothing.
  pid_ = -1;
}

// ---- Desktop ----

Desktop::Desktop(const std::filesystem::path& folder) {
  // The shell opens xvfb.log in this folder before it runs Xvfb, so the folder has to exist by
  // then.
  std::filesystem::create_directories(folder);
  // Xvfb picks a free display itself and writes its number on descriptor 3, here the pipe we read.
  process::Options options;
  options.new_group = true;
  options.set_env = {{"E2E_ERR", (folder / "xvfb.log").string()}};
  // Redirections apply from left to right: 3>&1 copies the pipe to descriptor 3 before stdout goes
  // to /dev/null. The other way round, 3 would be /dev/null too and no number would arrive.
  auto child = process::spawn({"/bin/sh", "-c",
                               R"(exec Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp -noreset )"
                               R"(3>&1 >/dev/null 2>"$E2E_ERR")"},
                              options);
  if (!child) {
    error_ = "Xvfb did not start: " + child.error();
    return;
  }
  ::close(child->err_fd);
  // Adopted before the number is read, so the server is ended with this object on the failing
  // paths below as well.
  server_ = Proc::adopt(child->pid);

  std::string number;
  const auto end = Clock::now() + 30s;
  // A read may bring only part of the number, "1" of "12" for instance; the newline shows that it
  // is whole.
  while (Clock::now() < end && number.find('\n') == std::string::npos) {
    pollfd p{child->out_fd, POLLIN, 0};
    // The short timeout lets the loop notice a server that has died instead of sitting out the
    // full 30 seconds.
    if (::poll(&p, 1, 100) <= 0) {
      if (!server_.running()) break;
      continue;
    }
    char buf[32];
    const ssize_t n = ::read(child->out_fd, buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(child->out_fd);
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb gave no display number: " + slurp(folder / "xvfb.log");
    return;
  }
  // The number without its newline: "99\n" becomes ":99".
  display_ = ":" + number.substr(0, number.find('\n'));
}

Result<std::string> Desktop::xdo(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options options;
  options.set_env = {{"DISPLAY", display_}};
  auto done = PARVISEL_TRY(process::run(argv, options));
  // An xdotool that ran and exited with an error becomes a failure carrying its stderr. args must
  // not be empty, as front() names the command here.
  if (done.exit_code != 0) return fail("xdotool " + args.front() + " failed: " + done.err);
  return std::move(done.out);
}

Status Desktop::screenshot(const std::filesystem::path& png) const {
  Grab g = grab_screen(display_);
  if (!g.error.empty()) return fail(g.error);
  QImage out(g.width, g.height, QImage::Format_RGB32);
  // The grab is packed without gaps, so row y begins at y * width: row 2 of a 1280 wide screen at
  // pixel 2560. scanLine finds the matching row in the image.
  for (int y = 0; y < g.height; ++y)
    std::copy_n(g.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width), g.width,
                reinterpret_cast<QRgb*>(out.scanLine(y)));
  std::filesystem::create_directories(png.parent_path());
  if (!out.save(QString::fromStdString(png.string()), "PNG")) return fail("cannot write " + png.string());
  return {};
}

// ---- the robot map ----

std::map<std::string, Box> read_robot_map(const std::filesystem::path& file) {
  std::map<std::string, Box> out;
  auto text = fs::read_file(file);
  // A file not written yet gives an empty map rather than an error, which the waits take as "not
  // there yet".
  if (!text) return out;
  auto value = json::parse_strict(*text);
  if (!value || !value->is_object()) return out;
  for (const auto& [name, v] : value->items()) {
    // A malformed entry is left out by itself; the rest of the map stays usable.
    if (!v.is_array() || v.size() != 4) continue;
    bool numbers = true;
    for (const Json& n : v) numbers = numbers && n.is_number();
    if (!numbers) continue;
    out[name] = Box{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
  }
  return out;
}

// ---- Windowed ----

Windowed::Windowed(Desktop& desktop, const std::filesystem::path& folder, const std::vector<std::string>& argv, Env env)
    : desktop_(desktop),
      map_path_(folder / "robot-map.json"),
      out_path_(folder / "out.txt"),
      err_path_(folder / "err.txt") {
  std::filesystem::create_directories(folder);
  env.emplace_back("DISPLAY", desktop.display());
  env.emplace_back("PARVISEL_ROBOT_MAP", map_path_.string());
  // Puts Qt on X11 whatever platform the test's own environment names, so the window appears where
  // xdotool looks.
  env.emplace_back("QT_QPA_PLATFORM", "xcb");
  auto p = Proc::start(argv, std::move(env), out_path_, err_path_,
                       {"DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "PARVISEL_HOME", "PARVISEL_API_BASE",
                        "PARVISEL_TOKEN", "PARVISEL_SNAPSHOT", "PARVISEL_HANDED", "PARVISEL_UPDATE_URL"});
  if (!p) {
    start_error_ = p.error();
    return;
  }
  proc_ = std::move(*p);
}

std::optional<Box> Windowed::element(const std::string& name) const {
  // Kept in a local because the iterator points into it; searching the temporary directly would
  // leave it dangling.
  auto m = map();
  if (auto it = m.find(name); it != m.end()) return it->second;
  return std::nullopt;
}

bool Windowed::wait_for(const std::string& name, std::chrono::milliseconds limit) const {
  return eventually([&] { return element(name).has_value(); }, limit);
}

bool Windowed::wait_gone(const std::string& name, std::chrono::milliseconds limit) const {
  // Before the first map is written every name is absent, and that must not pass for gone.
  return eventually([&] { return std::filesystem::exists(map_path_) && !element(name).has_value(); }, limit);
}

std::optional<std::string> Windowed::wait_for_prefix(const std::string& prefix, std::chrono::milliseconds limit) const {
  std::optional<std::string> found;
  (void)eventually(
      [&] {
        // Names come in string order, not in the order drawn: "msg-10" is found before "msg-2".
        for (const auto& [name, box] : map())
          if (name.starts_with(prefix)) {
            found = name;
            return true;
          }
        return false;
      },
      limit);
  return found;
}

Result<std::string> Windowed::window(std::chrono::milliseconds limit) {
  // Looked up once and kept, so later calls return without a wait or an xdotool run.
  if (!window_.empty()) return window_;
  std::string last_error;
  const bool found = eventually(
      [&] {
        auto ids = desktop_.xdo({"search", "--onlyvisible", "--pid", std::to_string(proc_.pid())});
        if (!ids) {
          last_error = ids.error();
          return false;
        }
        std::istringstream lines(*ids);
        // Takes the first id when several windows match. An empty line leaves window_ empty and
        // the polling goes on.
        std::getline(lines, window_);
        return !window_.empty();
      },
      limit);
  if (!found) return fail("no visible window of the program: " + last_error);
  return window_;
}

Result<std::pair<long, long>> Windowed::origin() {
  auto win = PARVISEL_TRY(window());
  auto geometry = PARVISEL_TRY(desktop_.xdo({"getwindowgeometry", "--shell", win}));
  const auto x = shell_value(geometry, "X"), y = shell_value(geometry, "Y");
  if (!x || !y) return fail("no window position in: " + geometry);
  return std::pair{*x, *y};
}

Status Windowed::click(const std::string& name, std::chrono::milliseconds limit, int presses) {
  if (!wait_for(name, limit)) return fail("the robot map has no \"" + name + "\"");
  // Fills the cached id under the caller's limit; origin() would otherwise wait under its own
  // default. The limit holds for each wait separately, so a click can take twice as long.
  auto win = window(limit);
  if (!win) return fail(win.error());
  auto at = PARVISEL_TRY(origin());
  // Read again: the layout may have moved it while the window was looked up.
  const auto box = element(name);
  if (!box) return fail("\"" + name + "\" left the robot map");
  // With the origin at 150, an element at x 20 and 100 wide is hit at 150 + 70 = 220. The map's
  // logical pixels are added to screen pixels as they are, which fits a window drawn at scale 1.
  const long x = at.first + std::lround(box->x + box->width / 2);
  const long y = at.second + std::lround(box->y + box->height / 2);
  // --sync holds the click back until the pointer has moved. The 80 ms between repeats is short
  // enough for two presses to count as a double-click.
  auto done = desktop_.xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat",
                            std::to_string(presses), "--delay", "80", "1"});
  if (!done) return fail(done.error());
  return {};
}

Status Windowed::scroll(const std::string& name, int notches) {
  // Unlike click this does not wait: the element must already be in the map.
  const auto box = element(name);
  if (!box) return fail("the robot map has no \"" + name + "\"");
  return wheel(box->x + box->width / 2, box->y + box->height / 2, notches);
}

Status Windowed::wheel(double x, double y, int notches) {
  auto at = PARVISEL_TRY(origin());
  // X reports the wheel as buttons, 4 for up and 5 for down, so -3 notches become three clicks of
  // button 4.
  auto done = desktop_.xdo({"mousemove", "--sync", std::to_string(at.first + std::lround(x)),
                            std::to_string(at.second + std::lround(y)), "click", "--repeat",
                            std::to_string(std::abs(notches)), "--delay", "30", notches > 0 ? "5" : "4"});
  if (!done) return fail(done.error());
  return {};
}

Status Windowed::type(const std::string& text) {
  // Waiting for the window keeps keys from being sent before there is one to take them.
  auto win = PARVISEL_TRY(window());
  // Real key events (XTEST) into the focused window: many programs ignore the sent kind.
  (void)desktop_.xdo({"windowfocus", win});  // without a window manager the pointer's window has it anyway
  auto done = desktop_.xdo({"type", "--delay", "30", text});
  if (!done) return fail(done.error());
  return {};
}

Status Windowed::key(const std::string& chord) {
  auto win = PARVISEL_TRY(window());
  (void)desktop_.xdo({"windowfocus", win});  // as in type
  auto done = desktop_.xdo({"key", chord});
  if (!done) return fail(done.error());
  return {};
}

std::string Windowed::out() const { return slurp(out_path_); }
std::string Windowed::err() const { return slurp(err_path_); }

bool Windowed::wait_out(const std::string& text, std::chrono::milliseconds limit) const {
  // The whole output is searched on each poll, so text printed before the call counts too. To wait
  // for a second occurrence, look for something that sets it apart.
  return eventually([&] { return out().find(text) != std::string::npos; }, limit);
}

// ---- small pieces ----

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    // Checked before the clock, so cond runs at least once, and a change during the last sleep is
    // still seen.
    if (cond()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace parvisel::e2e
