// The check that keeps the owner's control bar out of the agent's DevTools answers, against real headless
// chromium, each beside the same command sent raw in the same run: a querySelectorAll naming 5000 nodes,
// and a script whose changes come back as 500 DOM.childNodeCountUpdated events.
// Goals: the selector within 2x raw; the 500 count updates within 3x raw.
// Run: build/bench/bench_browser_bar_check_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include "bench/lent_browser.hpp"

namespace parvisel::browser {
namespace {

using namespace std::chrono_literals;

// Adds a node to each of the 500 boxes when they are empty, else takes it away: 500 counts change.
constexpr std::string_view kToggle =
    "(() => { for (const b of document.querySelectorAll('.box')) { if (b.firstChild) b.firstChild.remove(); "
    "else b.append(document.createElement('i')); } return 1; })()";

struct Lent : bench::LentBrowser {
  Json root;  // the document's node id on the page's connection
  Lent() {
    std::string html = "<title>Many</title><body>";
    for (int i = 1; i <= 500; ++i) html += "<div class=box></div>";
    for (int i = 1; i <= 5000; ++i) html += "<button>b" + std::to_string(i) + "</button>";
    const std::string url = pages.add("/many", html);
    if (!browser) return;
    (void)browser->act(Json{{"action", "open"}, {"url", url}});
    auto doc = browser->act(Json{{"action", "cdp"}, {"method", "DOM.getDocument"}, {"params", {{"depth", 0}}}});
    if (doc) root = (*doc)["result"]["root"]["nodeId"];
  }
};

Lent& lent() {
  static Lent l;
  return l;
}

Json agents(const std::string& method, Json params, Json events = Json::array()) {
  return Json{{"action", "cdp"}, {"method", method}, {"params", std::move(params)}, {"events", std::move(events)}};
}

// The nodes named anew, as on the agent's first ask of a document: the connection forgets them first.
void BM_FreshSelectorOurs(benchmark::State& state) {
  Browser& b = *lent().browser;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = b.cdp_call("DOM.getDocument", Json{{"depth", 0}}, 30s);
    const Json ask = agents("DOM.querySelectorAll", Json{{"nodeId", (*doc)["root"]["nodeId"]}, {"selector", "button"}});
    state.ResumeTiming();
    auto found = b.act(ask);
    if (!found || (*found)["result"]["nodeIds"].size() != 5000) state.SkipWithError("not 5000 nodes");
  }
}

void BM_FreshSelectorRaw(benchmark::State& state) {
  Browser& b = *lent().browser;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = b.cdp_call("DOM.getDocument", Json{{"depth", 0}}, 30s);
    const Json ask{{"nodeId", (*doc)["root"]["nodeId"]}, {"selector", "button"}};
    state.ResumeTiming();
    benchmark::DoNotOptimize(b.cdp_call("DOM.querySelectorAll", ask, 30s));
  }
}

// The same nodes asked for again.
void BM_SelectorOurs(benchmark::State& state) {
  Browser& b = *lent().browser;
  const Json ask = agents("DOM.querySelectorAll", Json{{"nodeId", lent().root}, {"selector", "button"}});
  for (auto _ : state) {
    auto found = b.act(ask);
    if (!found || (*found)["result"]["nodeIds"].size() != 5000) state.SkipWithError("not 5000 nodes");
  }
}

void BM_SelectorRaw(benchmark::State& state) {
  Browser& b = *lent().browser;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        b.cdp_call("DOM.querySelectorAll", Json{{"nodeId", lent().root}, {"selector", "button"}}, 30s));
}

// The boxes are known to the connection, their children are not: a change in one is told as a count.
// (The agent's own answer to this would be cut short, at over a million bytes.)
void know_the_boxes(Browser& b) { (void)b.cdp_call("DOM.getDocument", Json{{"depth", 3}}, 30s); }

void BM_CountUpdatesOurs(benchmark::State& state) {
  Browser& b = *lent().browser;
  know_the_boxes(b);
  const Json run = agents("Runtime.evaluate", Json{{"expression", kToggle}}, Json::array({"DOM.childNodeCount"}));
  for (auto _ : state) {
    auto told = b.act(run);
    if (!told || (*told)["events"].size() != 500) state.SkipWithError("not 500 counts");
  }
}

// The same script, its events read as they come and kept nowhere.
void BM_CountUpdatesRaw(benchmark::State& state) {
  Browser& b = *lent().browser;
  know_the_boxes(b);
  (void)b.act(agents("Runtime.evaluate", Json{{"expression", "1"}}));  // nothing watched
  for (auto _ : state) benchmark::DoNotOptimize(b.cdp_call("Runtime.evaluate", Json{{"expression", kToggle}}, 30s));
}

BENCHMARK(BM_SelectorOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SelectorRaw)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FreshSelectorOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FreshSelectorRaw)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CountUpdatesOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CountUpdatesRaw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace parvisel::browser
