// The lent browser against real headless chromium: a snapshot of a page with 500 buttons and a click
// on a reference, each next to the same work done by raw DevTools calls, so the overhead shows as a
// ratio. Run: build/bench/bench_browser_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include "core/browser/page_scripts.hpp"
#include "tests/core/browser/chromium_fixture.hpp"

namespace parvisel::browser {
namespace {

using namespace std::chrono_literals;

struct Lent {
  parvisel::test::TempDir dir;
  test::Pages pages;
  std::unique_ptr<Browser> browser;
  Lent() {
    std::string html = "<title>Buttons</title>";
    for (int i = 1; i <= 500; ++i) html += "<button onclick='1'>b" + std::to_string(i) + "</button>";
    const std::string url = pages.add("/buttons", html);
    auto program = find_executable("");
    if (!program) return;
    auto launched = Browser::launch(*program, dir / "browser", true, test::HEADLESS_FLAGS);
    if (!launched) return;
    browser = std::move(*launched);
    (void)browser->act(Json{{"action", "open"}, {"url", url}});
  }
};

Lent& lent() {
  static Lent l;
  return l;
}

void BM_SnapshotOurs(benchmark::State& state) {
  Browser& b = *lent().browser;
  for (auto _ : state) benchmark::DoNotOptimize(b.act(Json{{"action", "snapshot"}}));
}

void BM_SnapshotRawEvaluate(benchmark::State& state) {
  Browser& b = *lent().browser;
  for (auto _ : state)
    benchmark::DoNotOptimize(b.cdp_call(
        "Runtime.evaluate", Json{{"expression", scripts::SNAPSHOT}, {"returnByValue", true}, {"awaitPromise", true}}, 15s));
}

// The click's own work: find the referenced element and the three mouse events; the load wait and
// the page snapshot that the action adds afterwards are left out on both sides.
void BM_ClickRefOurs(benchmark::State& state) {
  Browser& b = *lent().browser;
  (void)b.page_snapshot();
  for (auto _ : state) {
    auto at = b.cdp_evaluate(
        "(() => { const e = document.querySelector('[data-parvisel-ref=\"e250\"]'); if (!e) return null;"
        " e.scrollIntoView({block: 'center', inline: 'center'}); const r = e.getBoundingClientRect();"
        " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
      benchmark::DoNotOptimize(b.cdp_call("Input.dispatchMouseEvent",
                                          Json{{"type", type}, {"x", (*at)["x"]}, {"y", (*at)["y"]}, {"button", "left"}, {"clickCount", 1}},
                                          5s));
  }
}

void BM_ClickRawDispatch(benchmark::State& state) {
  Browser& b = *lent().browser;
  for (auto _ : state)
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
      benchmark::DoNotOptimize(b.cdp_call("Input.dispatchMouseEvent",
                                          Json{{"type", type}, {"x", 40}, {"y", 40}, {"button", "left"}, {"clickCount", 1}}, 5s));
}

// The whole click action as the agent sees it, with the load wait and the snapshot of the result.
void BM_ClickActionWhole(benchmark::State& state) {
  Browser& b = *lent().browser;
  for (auto _ : state) benchmark::DoNotOptimize(b.act(Json{{"action", "click"}, {"ref", "e250"}}));
}

BENCHMARK(BM_SnapshotOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SnapshotRawEvaluate)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClickRefOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClickRawDispatch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClickActionWhole)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace parvisel::browser
