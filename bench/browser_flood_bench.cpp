// How soon the lent browser answers the owner and the window under a page that floods or hangs, against
// real headless chromium. Its tests check only that these things happen; the speed promises are here,
// each with its goal beside it. Every benchmark times itself (manual time, the figure is the time per
// iteration); "slowest_ms" is the slowest iteration of a run and "goal_ms" the goal it is held to.
// Run: build/bench/bench_browser_flood_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/util/http.hpp"
#include "bench/lent_browser.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::browser {
namespace {

using namespace std::chrono_literals;
using test::Apart;
using test::Holder;
using test::Point;

using Lent = bench::LentBrowser;

Lent& lent() {
  static Lent l;
  return l;
}

Browser* browser_or_skip(benchmark::State& state) {
  Browser* b = lent().browser.get();
  if (b == nullptr) state.SkipWithError("no chromium started (scripts/install-deps installs it)");
  return b;
}

void go(Browser& b, const std::string& url) {
  (void)b.cdp_call("Page.navigate", Json{{"url", url}}, 45s);
  b.wait_for_load();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times each iteration's measured part, keeping the slowest.
class Timing {
 public:
  Timing(benchmark::State& state, double goal_ms) : state_(state) { state_.counters["goal_ms"] = goal_ms; }
  ~Timing() { state_.counters["slowest_ms"] = slowest_; }
  void took(Clock::duration d) {
    slowest_ = std::max(slowest_, ms(d));
    state_.SetIterationTime(std::chrono::duration<double>(d).count());
  }

 private:
  benchmark::State& state_;
  double slowest_ = 0;
};

// The page logging lines of this many MB as fast as it can, with the bar's Pause button found before it
// starts, on the bar as it is drawn when the owner presses.
std::optional<Point> flood(Browser& b, int megabytes, const std::string& busy_with = "") {
  b.release_hold();
  go(b, lent().pages.add("/flood",
                         "<p>flood</p><script>window.flood = (mb) => { const big = 'x'.repeat(mb << 20);"
                         "setInterval(() => console.log(big), 0); };</script>"));
  b.show(busy_with.empty() ? "idle" : "busy", busy_with);
  if (!test::bar_shows(b, busy_with.empty() ? "Your agent can use this browser" : "Your agent \u00b7 " + busy_with))
    return std::nullopt;
  auto at = test::bar_button_at(b, "Pause");
  if (!at || !b.cdp_evaluate("flood(" + std::to_string(megabytes) + "), 1")) return std::nullopt;
  return at;
}

// Goal: the owner's Pause on the bar of a page logging 30 MB lines without pause is heard within 1 s (from
// the press on, polling as the window does).
void BM_PauseHeardUnderAFlood(benchmark::State& state) {
  Browser* b = browser_or_skip(state);
  if (b == nullptr) return;
  Timing timing(state, 1000);
  for (auto _ : state) {
    auto pause = flood(*b, 30);
    if (!pause) return state.SkipWithError("no Pause button on the flooding page");
    for (int i = 0; i < 4; ++i) b->poll();
    // The press itself waits for the page's busy renderer; from there on it is the application's.
    if (!Apart(*b).press(*pause)) return state.SkipWithError("the press did not go through");
    const auto pressed = Clock::now();
    while (b->held_mode() != "paused" && Clock::now() - pressed < 60s) b->poll();
    timing.took(Clock::now() - pressed);
  }
  b->release_hold();
  go(*b, "about:blank");
}

// Goal: under the same flood, one poll of the window's watch (300 ms after the one before) takes under
// 100 ms.
void BM_PollUnderAFlood(benchmark::State& state) {
  Browser* b = browser_or_skip(state);
  if (b == nullptr) return;
  if (!flood(*b, 30)) return state.SkipWithError("no flooding page");
  Timing timing(state, 100);
  for (auto _ : state) {
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    b->poll();
    timing.took(Clock::now() - start);
  }
  go(*b, "about:blank");
}

// Goal: a page logging 20 lines of 200 bytes every 2 ms holds one poll under 400 ms.
void BM_PollWithALoggingPage(benchmark::State& state) {
  Browser* b = browser_or_skip(state);
  if (b == nullptr) return;
  go(*b, lent().pages.add(
             "/chatty",
             "<script>setInterval(() => { for (let i = 0; i < 20; i++) console.log('x'.repeat(200)); }, 2);</script>"));
  Timing timing(state, 400);
  for (auto _ : state) {
    const auto start = Clock::now();
    b->poll();
    timing.took(Clock::now() - start);
  }
  go(*b, "about:blank");
}

// The page's own thread stuck on a request that is never answered.
bool stuck(Browser& b, Holder& holder) {
  go(b, lent().pages.add("/stuck", "<title>Stuck</title>"));
  return b.cdp_evaluate("setTimeout(() => { const x = new XMLHttpRequest(); x.open('GET', '" + holder.url() +
                        "', false); x.send(); }, 0), 1") &&
         parvisel::test::eventually([&] { return holder.arrived(); });
}

// Goal: a poll with a stuck page takes under 100 ms.
void BM_PollWithAStuckPage(benchmark::State& state) {
  Browser* b = browser_or_skip(state);
  if (b == nullptr) return;
  Holder holder;
  if (!stuck(*b, holder)) return state.SkipWithError("the page did not get stuck");
  Timing timing(state, 100);
  for (auto _ : state) {
    const auto start = Clock::now();
    b->poll();
    timing.took(Clock::now() - start);
  }
  holder.let_go();
  go(*b, "about:blank");
}

// Goal: the stuck page's host, address and title, read from the browser, come within 1 s.
void BM_AddressOfAStuckPage(benchmark::State& state) {
  Browser* b = browser_or_skip(state);
  if (b == nullptr) return;
  Holder holder;
  if (!stuck(*b, holder)) return state.SkipWithError("the page did not get stuck");
  Timing timing(state, 1000);
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(b->current_host());
    benchmark::DoNotOptimize(b->page());
    timing.took(Clock::now() - start);
  }
  holder.let_go();
  go(*b, "about:blank");
}

// Goal: a command to a page that never yields costs its deadline (500 ms here) and no more than 2 s in all.
void BM_APageThatNeverYieldsCostsTheDeadline(benchmark::State& state) {
  Browser* b = browser_or_skip(state);
  if (b == nullptr) return;
  const http::Agent agent({.connect = 5000ms, .overall = 5000ms});
  const std::string base = "http://127.0.0.1:" + std::to_string(b->devtools_port());
  const std::string first = b->target_id();
  Timing timing(state, 2000);
  for (auto _ : state) {
    auto made = agent.put_empty(base + "/json/new?about:blank", {});
    if (!made) return state.SkipWithError("no new tab");
    const Json target = *json::parse_strict(made->body);
    if (!b->attach_page(target)) return state.SkipWithError("the new tab was not attached");
    const auto start = Clock::now();
    benchmark::DoNotOptimize(b->cdp_call("Runtime.evaluate", Json{{"expression", "for (;;) {}"}}, 500ms));
    timing.took(Clock::now() - start);
    (void)b->cdp_call("Runtime.terminateExecution", Json::object(), 2s);
    (void)agent.get(base + "/json/close/" + json::text_at(target, "id"), {});
    if (auto targets = page_targets(b->devtools_port()))
      for (const Json& t : *targets)
        if (json::text_at(t, "id") == first) (void)b->attach_page(t);
  }
}

// Goal: the owner's Pause ends the agent's running action (a script that never ends) within 1 s of the
// press, under a page logging 4 MB lines.
void BM_PauseEndsTheRunningAction(benchmark::State& state) {
  Browser* b = browser_or_skip(state);
  if (b == nullptr) return;
  Timing timing(state, 1000);
  for (auto _ : state) {
    auto pause = flood(*b, 4, "running a script");
    if (!pause) return state.SkipWithError("no Pause button on the flooding page");
    Apart hand(*b);
    std::atomic<Clock::rep> pressed{0};
    std::thread owner([&] {
      (void)parvisel::test::eventually([&] { return hand.value("window.agentRuns || 0") == Json(1); });
      if (hand.press(*pause)) pressed = Clock::now().time_since_epoch().count();
    });
    auto r = b->act(Json{{"action", "eval"}, {"expression", "window.agentRuns = 1, new Promise(() => {})"}});
    const auto ended = Clock::now();
    owner.join();
    if (r || pressed == 0) return state.SkipWithError("the action was not ended by the press");
    timing.took(ended - Clock::time_point(Clock::duration(pressed.load())));
    b->release_hold();
  }
  go(*b, "about:blank");
}

// Goal: the owner's Take over ends the agent's listening for page events (up to 15 s) within 1 s of the
// press.
void BM_PressEndsTheListening(benchmark::State& state) {
  Browser* b = browser_or_skip(state);
  if (b == nullptr) return;
  Timing timing(state, 1000);
  for (auto _ : state) {
    b->release_hold();
    go(*b, lent().pages.add("/listened", "<title>Listened</title>"));
    b->show("idle", "");
    if (!test::bar_shows(*b, "Your agent can use this browser")) return state.SkipWithError("no bar");
    auto take = test::bar_button_at(*b, "Take over");
    if (!take) return state.SkipWithError("no Take over button");
    Apart hand(*b);
    std::atomic<Clock::rep> pressed{0};
    std::thread owner([&] {
      (void)parvisel::test::eventually([&] { return hand.value("window.listening || 0") == Json(1); });
      if (hand.press(*take)) pressed = Clock::now().time_since_epoch().count();
    });
    auto r = b->act(Json{{"action", "cdp"},
                         {"method", "Runtime.evaluate"},
                         {"params", {{"expression", "window.listening = 1"}}},
                         {"listen_ms", 15000}});
    const auto ended = Clock::now();
    owner.join();
    if (r || pressed == 0) return state.SkipWithError("the listening was not ended by the press");
    timing.took(ended - Clock::time_point(Clock::duration(pressed.load())));
  }
  b->release_hold();
  go(*b, "about:blank");
}

BENCHMARK(BM_PauseHeardUnderAFlood)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PollUnderAFlood)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PollWithALoggingPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_PollWithAStuckPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_AddressOfAStuckPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_APageThatNeverYieldsCostsTheDeadline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PauseEndsTheRunningAction)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PressEndsTheListening)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace parvisel::browser
