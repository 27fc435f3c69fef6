// The broker on the window's thread: one read request of a shared 4 KB file from Event::Call to the
// reply, beside resolving and reading alone and beside a bare open/read/close; 10000 requests in a row with log.jsonl
// written; and the longest the broker holds the window's thread while the agent sends slow, hostile requests.
// Then the promises its tests no longer time, each with its goal: the window's calls while a worker holds
// the browser or the browser is slow, quitting with work under way, and a cancel stopping a command.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "core/app/app.hpp"
#include "core/policy/paths.hpp"
#include "core/tools/read_side.hpp"
#include "core/util/process.hpp"
#include "tests/support/browser_double.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace parvisel;
using Clock = std::chrono::steady_clock;

struct Share {
  test::TempDir dir;
  test::EnvGuard home{"PARVISEL_HOME", (dir / "settings").string()};
  std::vector<Root> roots{{"docs", (dir / "share").string(), "all"}};

  Share() { dir.write("share/page.txt", std::string(4096, 'x')); }
};

Share& share() {
  static Share s;
  return s;
}

// A broker of a session, answering into a slot the benchmark reads.
struct Broker {
  std::optional<Clock::time_point> replied;
  EventReceiver events;
  std::unique_ptr<App> app;

  explicit Broker(std::vector<Root> roots, std::optional<std::filesystem::path> log) {
    app = std::make_unique<App>(
        "Kim", "studio", std::move(roots),
        [this](const std::string&, const std::string&, const Json&) { replied = Clock::now(); }, std::move(log));
    auto [tx, rx] = event_channel();
    app->sender = std::move(tx);
    events = std::move(rx);
    app->on_event(Event::Hello{"s1"});
  }
};

// The floor: the same file opened, read whole and closed, with no check at all.
size_t bare_read(const char* path) {
  char buf[8192];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
  ::close(fd);
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void ReadRequestAgainstToolsAlone(benchmark::State& state) {
  Broker broker(share().roots, share().dir / "settings" / "log.jsonl");
  const Json args = {{"root", "docs"}, {"path", "page.txt"}};
  const std::string file = (share().dir / "share" / "page.txt").string();
  std::vector<double> broker_us, tools_us, bare_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    broker.app->on_event(Event::Call{"r", "read", args, 900000});
    if (!broker.replied) state.SkipWithError("no reply");
    broker_us.push_back(std::chrono::duration<double, std::micro>(*broker.replied - start).count());
    broker.replied.reset();

    const auto alone = Clock::now();
    auto resolved = policy::resolve(share().roots, "docs", "page.txt");
    auto read = tools::run(share().roots, tools::parse("read", args));
    benchmark::DoNotOptimize(resolved);
    benchmark::DoNotOptimize(read);
    tools_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - alone).count());

    const auto bare = Clock::now();
    if (bare_read(file.c_str()) != 4096) state.SkipWithError("bare read came short");
    bare_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - bare).count());
  }
  state.counters["broker_median_us"] = median(broker_us);
  state.counters["tools_median_us"] = median(tools_us);
  state.counters["bare_median_us"] = median(bare_us);
  state.counters["ratio"] = median(broker_us) / median(tools_us);
  state.counters["tools_to_bare"] = median(tools_us) / median(bare_us);
}
BENCHMARK(ReadRequestAgainstToolsAlone)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void TenThousandRequestsLogged(benchmark::State& state) {
  for (auto _ : state) {
    Broker broker(share().roots, share().dir / "settings" / "many.jsonl");
    const Json args = {{"root", "docs"}, {"path", "page.txt"}};
    const auto start = Clock::now();
    for (int i = 0; i < 10000; ++i) broker.app->on_event(Event::Call{"r" + std::to_string(i), "read", args, 900000});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["requests_per_s"] = 10000 / seconds;
    state.counters["activity_lines"] = static_cast<double>(broker.app->activity.size());
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(TenThousandRequestsLogged)->Iterations(1)->Unit(benchmark::kMillisecond);

// A careful share with a 2 MiB file to rewrite, a 50-page PDF and a repository of 100000 files.
struct Hostile {
  test::TempDir dir;
  test::EnvGuard home{"PARVISEL_HOME", (dir / "settings").string()};
  test::EnvGuard global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  std::vector<Root> roots{{"docs", (dir / "share").string(), "careful"}};

  Hostile() {
    std::mt19937 rng(1);
    std::string lines;
    while (lines.size() < 2097152) lines += std::to_string(rng() % 10) + "\n";
    dir.write("share/digits.txt", lines);

    std::string ms;
    for (int page = 0; page < 50; ++page) {
      ms += ".bp\n.PP\n";
      for (int i = 0; i < 40; ++i)
        ms += "Line " + std::to_string(i) + " of page " + std::to_string(page) + " of the report.\n";
    }
    auto source = dir.write("report.ms", ms);
    auto pdf = process::run({"groff", "-k", "-ms", "-Tpdf", source.string()});
    if (pdf && pdf->exit_code == 0) dir.write("share/report.pdf", pdf->out);

    auto repo = dir.mkdir("share/big");
    (void)process::run({"git", "-C", repo.string(), "init", "-q"});
    for (int d = 0; d < 100; ++d) {
      auto folder = dir.mkdir("share/big/d" + std::to_string(d));
      for (int f = 0; f < 1000; ++f)
        ::close(::open((folder / ("f" + std::to_string(f))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
  }
};

void LongestHoldDuringHostileBurst(benchmark::State& state) {
  Hostile hostile;
  std::mt19937 rng(2);
  std::string rewrite;
  while (rewrite.size() < 2097152) rewrite += std::to_string(rng() % 10) + "\n";
  for (auto _ : state) {
    Broker broker(hostile.roots, hostile.dir / "settings" / "log.jsonl");
    double longest_ms = 0;
    auto timed = [&](Event e) {
      const auto kind = e.number();
      const auto start = Clock::now();
      broker.app->on_event(std::move(e));
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (std::getenv("BENCH_TRACE")) std::fprintf(stderr, "kind %zu: %.2f ms\n", kind, ms);
      longest_ms = std::max(longest_ms, ms);
    };
    int replies = 0;
    broker.app->reply_fn = [&](const std::string&, const std::string&, const Json&) { ++replies; };
    timed(Event::Call{"w", "write", Json{{"root", "docs"}, {"path", "digits.txt"}, {"content", rewrite}}, 900000});
    timed(Event::Call{"p", "read", Json{{"root", "docs"}, {"path", "report.pdf"}}, 900000});
    timed(Event::Call{"g", "git_read", Json{{"root", "docs"}, {"path", "big"}, {"action", "status"}}, 900000});
    const auto until = Clock::now() + std::chrono::minutes(5);
    while (replies < 3 && Clock::now() < until)
      if (auto e = broker.events.recv_for(std::chrono::milliseconds(50))) timed(std::move(*e));
    if (replies < 3) state.SkipWithError("not every request was answered");
    state.counters["longest_hold_ms"] = longest_ms;
  }
}
BENCHMARK(LongestHoldDuringHostileBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

// The owner's yes to share a folder, on the window's thread: written in place, as the broker did before,
// against handed to the window's config saver (the write itself then runs on the saver's worker).
void AnswerThatSharesAFolder(benchmark::State& state) {
  const bool handed = state.range(0) == 1;
  Share& s = share();
  const std::filesystem::path folder = s.dir.mkdir("asked");
  std::vector<App::ConfigWrite> posted;
  // Made and ended outside the timed part: an App's end stops its workers and waits for them.
  std::optional<Broker> broker;
  for (auto _ : state) {
    state.PauseTiming();
    broker.reset();
    posted.clear();
    std::filesystem::remove(s.dir / "settings" / "config.json");
    broker.emplace(s.roots, std::nullopt);
    if (handed)
      broker->app->save_config = [&](App::ConfigWrite write, const App::SaveDone&) {
        posted.push_back(std::move(write));
      };
    broker->app->on_event(
        Event::Call{"a", "request_access", Json{{"path", folder.string()}, {"mode", "read"}}, 900000});
    if (broker->app->queue.size() != 1) state.SkipWithError("the request did not wait for the owner");
    state.ResumeTiming();
    broker->app->answer("a", app::Choice::Once);
  }
  broker.reset();
  posted.clear();
  state.SetLabel(handed ? "handed to the saver" : "written in place");
}
BENCHMARK(AnswerThatSharesAFolder)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

// Hands the workers' events to the broker until done holds (or a minute passed: false).
bool pump_until(Broker& broker, const std::function<bool()>& done) {
  const auto until = Clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (Clock::now() > until) return false;
    if (auto e = broker.events.recv_for(std::chrono::milliseconds(20))) broker.app->on_event(std::move(*e));
  }
  return true;
}

// A broker with a lent browser that records what it is asked, its first action done.
struct Lending {
  std::shared_ptr<test::FakeBrowser> fake = std::make_shared<test::FakeBrowser>();
  Broker broker{{{"docs", (share().dir / "share").string(), "read"}}, std::nullopt};

  Lending() {
    app().launcher = std::make_shared<test::FakeLauncher>(fake);
    app().browser.enabled = true;
    act("b1", Json{{"action", "snapshot"}});
    (void)pump_until(broker, [&] { return app().browser_activity.empty(); });
  }
  App& app() { return *broker.app; }
  void act(const std::string& id, Json args) { app().on_event(Event::Call{id, "browser", std::move(args), 900000}); }
  ~Lending() {
    fake->release();
    if (broker.app) (void)pump_until(broker, [&] { return app().browser_activity.empty(); });
  }
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Goal: while a worker holds the browser's slot, the window's calls (what the panel shows, the bar's text,
// closing the browser, a question and its answer) take under 500 ms together: none waits for the slot.
void WindowCallsWhileAWorkerHoldsTheSlot(benchmark::State& state) {
  for (auto _ : state) {
    Lending lending;
    App& app = lending.app();
    lending.fake->latch();
    lending.act("b2", Json{{"action", "snapshot"}});
    if (!lending.fake->wait_acting(std::chrono::minutes(1))) return state.SkipWithError("the action never began");
    const auto start = Clock::now();
    benchmark::DoNotOptimize(app::browser_seen(*app.browser_slot));
    app.bar("waiting");
    app.close_browser();
    lending.act("b3", Json{{"action", "eval"}, {"expression", "1"}});
    app.answer("b3", app::Choice::No);
    state.SetIterationTime(ms_since(start) / 1000);
  }
  state.counters["goal_ms"] = 500;
}
BENCHMARK(WindowCallsWhileAWorkerHoldsTheSlot)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Goal: with a free slot and a browser slow to answer, the window's calls take under 500 ms together.
void WindowCallsWhileTheBrowserIsSlow(benchmark::State& state) {
  for (auto _ : state) {
    Lending lending;
    App& app = lending.app();
    lending.fake->slow();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(app::browser_seen(*app.browser_slot));
    app.bar("waiting");
    app.close_browser();
    state.SetIterationTime(ms_since(start) / 1000);
  }
  state.counters["goal_ms"] = 500;
}
BENCHMARK(WindowCallsWhileTheBrowserIsSlow)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Goal: quitting while a browser action is held and another waits for the slot takes under 3 s.
void QuitWhileABrowserActionIsHeld(benchmark::State& state) {
  for (auto _ : state) {
    Lending lending;
    lending.fake->latch();
    lending.act("b2", Json{{"action", "snapshot"}});
    if (!lending.fake->wait_acting(std::chrono::minutes(1))) return state.SkipWithError("the action never began");
    lending.act("b3", Json{{"action", "click"}, {"ref", "e9"}});
    const auto start = Clock::now();
    lending.broker.app.reset();
    state.SetIterationTime(ms_since(start) / 1000);
  }
  state.counters["goal_ms"] = 3000;
}
BENCHMARK(QuitWhileABrowserActionIsHeld)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// When the answer to the command went out, from whichever thread gave it.
struct Answered {
  std::mutex mu;
  std::optional<Clock::time_point> at;
  std::optional<Clock::time_point> when() {
    std::lock_guard lock(mu);
    return at;
  }
};

// A broker running `sleep 600` in a share that lets commands through, the command started.
std::unique_ptr<Broker> running_sleep(const std::shared_ptr<Answered>& answered) {
  auto broker = std::make_unique<Broker>(share().roots, std::nullopt);
  broker->app->reply_fn = [answered](const std::string&, const std::string&, const Json&) {
    std::lock_guard lock(answered->mu);
    answered->at = Clock::now();
  };
  broker->app->on_event(Event::Call{"r1", "run", Json{{"root", "docs"}, {"command", "sleep 600"}}, 900000});
  const auto pid = broker->app->running.contains("r1") ? broker->app->running.at("r1").pid : nullptr;
  const auto until = Clock::now() + std::chrono::minutes(1);
  while (pid && pid->load() == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!pid || pid->load() <= 0) return nullptr;
  return broker;
}

// Goal: quitting with a command running stops it and ends within 3 s.
void QuitWhileACommandRuns(benchmark::State& state) {
  for (auto _ : state) {
    auto broker = running_sleep(std::make_shared<Answered>());
    if (!broker) return state.SkipWithError("the command did not start");
    const auto start = Clock::now();
    broker->app.reset();
    state.SetIterationTime(ms_since(start) / 1000);
  }
  state.counters["goal_ms"] = 3000;
}
BENCHMARK(QuitWhileACommandRuns)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Goal: the agent's cancel stops a running command and its answer goes out within 1 s.
void CancelStopsARunningCommand(benchmark::State& state) {
  for (auto _ : state) {
    auto answered = std::make_shared<Answered>();
    auto broker = running_sleep(answered);
    if (!broker) return state.SkipWithError("the command did not start");
    const auto start = Clock::now();
    broker->app->on_event(Event::Cancel{"r1"});
    if (!pump_until(*broker, [&] { return answered->when().has_value(); }))
      return state.SkipWithError("no answer to the cancelled command");
    state.SetIterationTime(std::chrono::duration<double>(*answered->when() - start).count());
  }
  state.counters["goal_ms"] = 1000;
}
BENCHMARK(CancelStopsARunningCommand)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
