// The window's costs as the owner meets them, each printed beside its goal:
//   - the real program, started in a private X server, to its first frame drawn on the screen (goal under
//     300 ms), median of a few starts;
//   - the real program signed in with a chat open against the fake agent service: processor time over an
//     idle window (goal under 1 % of one core) and resident memory (goal under 80 MB);
//   - in process on Qt's offscreen platform, the root view with a chat of 10000 items: wheel step to painted
//     frame while scrolling (goal under 8 ms), and key press in the composer to the painted frame.
// Run: build/bench/bench_window_bench [--idle-seconds N]   (or PARVISEL_BENCH_IDLE_S=N; default 30)
#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/views/fonts.hpp"
#include "tests/desktop/support/fake_ports.hpp"
#include "tests/e2e/e2e_fixture.hpp"
#include "tests/e2e/x_grab.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace parvisel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kAgent = 7;  // the fake service's public agent, "Kim"
constexpr std::size_t kStarts = 7;
constexpr std::size_t kChatItems = chat::kMaxItems;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Spread {
  double median = 0, p95 = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  s.max = v.back();
  return s;
}

void line(const char* what, double value, const char* unit, const char* goal) {
  std::printf("  %-46s %9.2f %-3s  goal: %s\n", what, value, unit, goal);
}

void spread_line(const char* what, const Spread& s, const char* goal) {
  std::printf("  %-46s median %7.2f ms, p95 %7.2f, max %7.2f  goal: %s\n", what, s.median, s.p95, s.max, goal);
}

// config.json of an owner who signed in earlier and chose the agent: the start goes straight to the chat.
std::string signed_in_config(const std::string& base, const std::filesystem::path& share) {
  Config c;
  c.id_base = base;
  c.name = "studio";
  c.key = "account-key";
  c.account_email = "owner@example.test";
  c.instance_id = kAgent;
  c.agent_name = "Kim";
  c.roots = {{"docs", share.string(), "ask"}};
  return to_text(c);
}

// What every start of the program gets: its home, a private runtime folder (the single-instance guard
// lives there), the stand-ins first on PATH, and the update check sent to the fake service.
e2e::Env program_env(const test::TempDir& dir, const std::string& run, const std::string& base) {
  const std::filesystem::path runtime = dir / (run + "/runtime");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  dir.write(run + "/home/config.json", signed_in_config(base, dir / "share"));
  const char* path = std::getenv("PATH");
  return {{"PARVISEL_HOME", (dir / (run + "/home")).string()},
          {"HOME", (dir / "user").string()},
          {"XDG_RUNTIME_DIR", runtime.string()},
          {"PATH", std::string(E2E_STAND_INS) + ":" + (path ? path : "/usr/bin:/bin")},
          {"E2E_OPENED", (dir / (run + "/opened.txt")).string()},
          {"PARVISEL_UPDATE_URL", base + "/update"}};
}

// ---- cold start ----

// How many pixels differ between two grabs of the same area.
std::size_t changed_pixels(const e2e::Grab& now, const e2e::Grab& before) {
  if (now.pixels.size() != before.pixels.size()) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < now.pixels.size(); ++i) n += now.pixels[i] != before.pixels[i];
  return n;
}

struct StartTimes {
  std::optional<double> drawn;        // exec to the window's pixels on the screen
  std::optional<double> map_written;  // exec to the robot map's file
};

// The window opens centred on the screen and Qt's windows show nothing of their own before their first
// paint, so the first frame is on the screen once most of a strip across the screen's centre changed.
StartTimes one_start(e2e::Desktop& desktop, const test::TempDir& dir, const std::string& run, const std::string& base) {
  StartTimes t;
  const e2e::Grab screen = e2e::grab_screen(desktop.display());
  if (!screen.error.empty()) return t;
  const int left = screen.width / 2 - 200, top = screen.height / 2 - 20;
  auto probe = [&] { return e2e::grab_area(desktop.display(), left, top, 400, 40); };
  const e2e::Grab empty = probe();
  const auto start = Clock::now();
  e2e::Windowed app(desktop, dir / run, {BENCH_APP}, program_env(dir, run, base));
  if (!app.started()) return t;
  while (Clock::now() - start < 15s && (!t.drawn || !t.map_written)) {
    if (!t.map_written && std::filesystem::exists(app.map_path())) t.map_written = ms_between(start, Clock::now());
    if (!t.drawn && changed_pixels(probe(), empty) >= empty.pixels.size() / 2)
      t.drawn = ms_between(start, Clock::now());
    if (!app.proc().running()) break;
    std::this_thread::sleep_for(1ms);
  }
  app.proc().stop();
  // The next start begins on the empty screen again.
  (void)test::eventually([&] { return changed_pixels(probe(), empty) == 0; }, 3s);
  return t;
}

void cold_start(e2e::Desktop& desktop, const test::TempDir& dir, const std::string& base) {
  std::printf(
      "Cold start of %s (Xvfb 1280x800, a signed-in owner with an agent chosen; %zu starts after one "
      "not counted)\n",
      BENCH_APP, kStarts);
  (void)one_start(desktop, dir, "warm-up", base);  // the first start also fills the system's file caches
  std::vector<double> drawn, written;
  for (std::size_t i = 0; i < kStarts; ++i) {
    const StartTimes t = one_start(desktop, dir, "start-" + std::to_string(i), base);
    if (t.drawn) drawn.push_back(*t.drawn);
    if (t.map_written) written.push_back(*t.map_written);
  }
  if (drawn.empty()) {
    std::printf("  the window was never seen drawn\n");
    return;
  }
  std::printf("  exec to first frame on screen, each start (ms):");
  for (double d : drawn) std::printf(" %.0f", d);
  std::printf("\n");
  line("exec to first frame on screen, median", spread(drawn).median, "ms", "under 300 ms");
  // Other work on the computer only ever adds time: the fastest start is the program's own cost.
  line("exec to first frame on screen, fastest", *std::min_element(drawn.begin(), drawn.end()), "ms", "under 300 ms");
  // The map's writer first writes 100 ms after the first frame began, so its file trails that by ~100 ms.
  if (!written.empty())
    line("exec to robot map file, median (frame + 100)", spread(written).median, "ms", "(a cross-check)");
}

// ---- idle ----

struct ProcUse {
  double cpu_s = 0;       // user and system time so far
  double rss_mib = 0;     // resident now
};

std::optional<ProcUse> proc_use(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis: state is field 3, utime 14 and stime 15.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  if (f.size() < 13) return std::nullopt;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  ProcUse u;
  u.cpu_s = (std::stod(f[11]) + std::stod(f[12])) / tick;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(status, l);)
    if (l.starts_with("VmRSS:")) u.rss_mib = std::stod(l.substr(6)) / 1024.0;
  return u;
}

void idle(e2e::Desktop& desktop, const test::TempDir& dir, const e2e::ServiceProc& service, int seconds) {
  std::printf(
      "Idle with a chat open (the real program in Xvfb, signed in against the fake agent service, "
      "no robot map; %d s)\n",
      seconds);
  e2e::Env env = program_env(dir, "idle", service.base());
  env.emplace_back("DISPLAY", desktop.display());
  env.emplace_back("QT_QPA_PLATFORM", "xcb");
  // As the harness's windowed programs: nothing that could reach outside this run.
  auto app = e2e::Proc::start({BENCH_APP}, env, dir / "idle/out.txt", dir / "idle/err.txt",
                              {"DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "PARVISEL_API_BASE", "PARVISEL_TOKEN",
                               "PARVISEL_SNAPSHOT", "PARVISEL_HANDED", "PARVISEL_ROBOT_MAP"});
  if (!app) {
    std::printf("  the program did not start: %s\n", app.error().c_str());
    return;
  }
  // The chat is open once the room's messages were fetched; then the start's own work settles.
  const bool open = e2e::eventually(
      [&] {
        for (const Json& s : service.seen())
          if (json::text_at(s, "path") == "/api/rooms/5/messages" && json::text_at(s, "method") == "GET") return true;
        return false;
      },
      20s);
  if (!open) {
    std::printf("  the chat never opened: %s\n", test::slurp(dir / "idle/err.txt").c_str());
    return;
  }
  std::this_thread::sleep_for(3s);
  const auto first = proc_use(app->pid());
  if (!first) {
    std::printf("  the program is gone\n");
    return;
  }
  const auto start = Clock::now();
  double peak = first->rss_mib;
  std::optional<ProcUse> last = first;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(500ms);
    last = proc_use(app->pid());
    if (!last) {
      std::printf("  the program ended while idle\n");
      return;
    }
    peak = std::max(peak, last->rss_mib);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  line("processor time, % of one core", 100.0 * (last->cpu_s - first->cpu_s) / wall, "%", "under 1 %");
  line("resident memory at the end", last->rss_mib, "MiB", "under 80 MB");
  line("resident memory, highest seen", peak, "MiB", "under 80 MB");
  app->stop();
}

// ---- the chat of 10000 items, in process ----

// The window as the application runs it, noting when each paint of a frame ended.
class PaintedWindow : public ui::Window {
 public:
  using ui::Window::Window;
  std::size_t painted_frame = 0;  // frames() as of the last paint
  Clock::time_point painted_at;
  std::vector<double> paint_ms;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const auto start = Clock::now();
    ui::Window::paintEvent(event);
    painted_at = Clock::now();
    painted_frame = frames();
    paint_ms.push_back(ms_between(start, painted_at));
  }
};

// Runs the event loop until a frame after `frames_before` has been painted; when its paint ended.
std::optional<Clock::time_point> until_painted(PaintedWindow& window, std::size_t frames_before) {
  const auto limit = Clock::now() + 2s;
  while (Clock::now() < limit) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (window.painted_frame > frames_before) return window.painted_at;
  }
  return std::nullopt;
}

const char* const kWords[] = {
    "I read the report in the docs share and the totals match last month's, except for the travel line.",
    "Done.",
    "Here is the plan:\n1. copy the drafts\n2. compare them with the published pages\n3. list what changed",
    "Could you share the folder with the invoices? I only see the contracts so far.",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message written over two lines
    "The build failed on the second step because a header was missing; I added it and ran the tests again, "
    "and they pass now. The change is small, one include and a line in the list of sources.",
    "ok, thanks",
    "Tomorrow at nine works for me. I'll send the summary before then so there is time to read it.",
};

// A Desk in a window of the default size with a session on the in-process fake service, its chat filled
// with kChatItems messages from the agent and the owner.
struct ChatWindow {
  test::TempDir home;
  test::EnvGuard home_env{"PARVISEL_HOME", home.path().string()};
  test::EnvGuard api_env{"PARVISEL_API_BASE", std::nullopt};
  test::FakeTray tray;
  test::FakeBadge badge;
  test::FakeNotifier notifier;
  test::FakeOpener opener;
  test::FakeService service;
  std::optional<chan::Sender<shell::ConnectResult>> connect_tx;
  std::weak_ptr<shell::Desk> weak;
  std::unique_ptr<PaintedWindow> window;
  std::shared_ptr<shell::Desk> desk;

  ChatWindow() {
    window = std::make_unique<PaintedWindow>([this] {
      if (auto d = weak.lock()) return d->render();
      return ui::div();
    });
    window->resize(1040, 680);
    window->show();
    shell::DeskOptions options;
    options.tray = &tray;
    options.badge = &badge;
    options.notifier = &notifier;
    options.opener = &opener;
    options.jobs = shell::idle_jobs();
    options.jobs.connect = [this](const shell::Wake&, bool) {
      auto [tx, rx] = chan::channel<shell::ConnectResult>();
      connect_tx = std::move(tx);
      return std::move(rx);
    };
    options.start_link = false;
    options.start_live = false;
    options.start_poll = false;
    desk = shell::Desk::create(*window, std::move(options));
    weak = desk;
  }
  ~ChatWindow() {
    desk.reset();
    window.reset();
  }

  bool open_chat() {
    Config stored = Config::load();
    stored.key = "account-key";
    stored.id_base = service.base();
    stored.agent_name = "Kim";
    stored.instance_id = kAgent;
    if (!stored.save() || !connect_tx || !connect_tx->send(shell::Connected{stored, kAgent})) return false;
    desk->poll();
    if (!desk->session) return false;
    // The first thread cannot open on the fake service; its line comes before the messages.
    (void)test::eventually(
        [&] {
          desk->poll();
          return desk->session->app().chat.items().size() >= 2;
        },
        5s);
    Chat& chat = desk->session->app().chat;
    for (std::size_t i = 0; i < kChatItems; ++i) {
      plane::Msg m;
      m.seq = static_cast<std::int64_t>(i + 1);
      const bool agent = i % 3 != 1;
      m.kind = agent ? "instance" : "person";
      m.seat_id = agent ? 1 : 44;
      m.body = std::to_string(i + 1) + ". " + kWords[(i * 5) % std::size(kWords)];
      chat.push(chat::Item{chat::Item::Message{std::move(m)}});
    }
    chat.trim();
    desk->poll();
    window->frame_now();
    return until_painted(*window, 0).has_value() && chat.items().size() == kChatItems;
  }
};

void chat_frames() {
  std::printf("A chat of %zu items in the window (in process, Qt offscreen, 1040x680)\n", kChatItems);
  ChatWindow host;
  if (!host.open_chat()) {
    std::printf("  the chat did not open\n");
    return;
  }
  PaintedWindow& window = *host.window;
  const auto list = window.bounds("chat");
  if (!list) {
    std::printf("  the window shows no message list\n");
    return;
  }

  // The owner wheels up from the newest message through rows never shown before, one notch a frame.
  const QPointF at = list->center();
  std::vector<double> steps;
  window.paint_ms.clear();
  for (int i = 0; i < 400; ++i) {
    const std::size_t frames = window.frames();
    const auto start = Clock::now();
    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&window, &wheel);
    const auto painted = until_painted(window, frames);
    if (!painted) break;
    steps.push_back(ms_between(start, *painted));
  }
  const std::size_t top_row = host.desk->scroller->first_visible();
  const std::vector<double> scroll_paints = window.paint_ms;
  if (steps.empty()) {
    std::printf("  the wheel moved nothing\n");
  } else {
    spread_line("wheel notch to painted frame", spread(steps), "under 8 ms");
    std::printf("  %-46s median %7.2f ms  (%zu notches, from row %zu up to row %zu, %zu rows built a frame)\n",
                "  of which the paint", spread(scroll_paints).median, steps.size(), kChatItems - 1, top_row,
                host.desk->scroller->built());
  }

  // The owner types into the composer with the list at its end.
  host.desk->scroller->scroll_to_end();
  host.desk->composer->focus();
  (void)until_painted(window, window.frames());
  QLineEdit* input = host.desk->composer->widget();
  std::vector<double> keys;
  const std::string typed = "Thanks, that is what I needed. Please send the summary tomorrow morning.";
  for (char c : typed) {
    const std::size_t frames = window.frames();
    const auto start = Clock::now();
    QTest::keyClick(input, c);
    const auto painted = until_painted(window, frames);
    if (!painted) break;
    keys.push_back(ms_between(start, *painted));
  }
  if (host.desk->composer->text() != typed)
    std::printf("  the composer holds \"%s\"\n", host.desk->composer->text().c_str());
  if (!keys.empty()) spread_line("key press to painted frame", spread(keys), "none set (one 60 Hz frame is 16.7 ms)");
}

int idle_seconds(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--idle-seconds") return std::max(1, std::atoi(argv[i + 1]));
  if (const char* s = std::getenv("PARVISEL_BENCH_IDLE_S")) return std::max(1, std::atoi(s));
  return 30;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = idle_seconds(argc, argv);
  double load[1] = {0};
  if (getloadavg(load, 1) == 1)
    std::printf("(load average %.2f on %ld cores)\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));

  {
    test::TempDir dir;
    dir.write("share/notes.txt", "notes");
    std::filesystem::create_directories(dir / "user");
    e2e::Desktop desktop(dir / "x");
    e2e::ServiceProc service(dir.path());
    if (!desktop.ok()) {
      std::printf("Cold start and idle skipped: %s\n", desktop.error().c_str());
    } else if (!service.ok()) {
      std::printf("Cold start and idle skipped: the fake agent service did not start\n");
    } else {
      cold_start(desktop, dir, service.base());
      idle(desktop, dir, service, seconds);
    }
  }

  // The in-process window draws on Qt's offscreen platform, with a runtime folder of its own.
  test::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  test::EnvGuard runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  std::vector<char*> args(argv, argv + argc);
  char platform[] = "-platform", offscreen[] = "offscreen";
  args.insert(args.begin() + 1, {platform, offscreen});
  int count = static_cast<int>(args.size());
  QApplication app(count, args.data());
  register_fonts();
  chat_frames();
  return 0;
}
