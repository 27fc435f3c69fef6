// The agent's snapshot against real headless chromium, beside a raw DevTools reading of the same page
// in the same run: pages of 100, 500 and 5000 buttons, plain and with every button positioned (each one
// then paints in a layer of its own, which the snapshot must weigh as something that may cover others),
// and a hostile page that puts each button under 300 positioned boxes, one inside the other.
//
// "raw" is one Runtime.evaluate in the page's own world that lists the same elements with the same lines
// (the walk a plain DevTools client would do: visible candidates, up to 400, their names, the body's
// text), with none of the owner's checks. "count" is a Runtime.evaluate of
// document.querySelectorAll('*').length, the floor of a round trip on that page. "box_each" reads the box
// of every element of the page once in the bar's world: the least any reading spends that weighs each
// element, as the snapshot must to find whatever may lie over what it lists (reading the style that tells
// whether an element may lie over others costs as much). Each iteration runs the agent's snapshot action,
// the reading alone (page_snapshot, without the action's address checks and bar push) and the raw reading
// back to back, so a busy machine slows all of them; the figures are medians over the iterations. The
// time shown is the action's; "ratio" is the action over raw, "read_ratio" the reading over raw,
// "box_each_ratio" box_each over raw, each the median of the iterations' ratios; "goal_ratio" the goal.
// Run: build/bench/bench_browser_snapshot_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/lent_browser.hpp"

namespace parvisel::browser {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRawListing = R"js((() => {
  const fold = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const cut = (s, n) => Array.from(s).slice(0, n).join('');
  const visible = (e) => {
    const r = e.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    const s = getComputedStyle(e);
    return s.visibility !== 'hidden' && s.display !== 'none';
  };
  for (const e of document.querySelectorAll('[data-raw-ref]')) e.removeAttribute('data-raw-ref');
  const selector = 'a[href],button,input,select,textarea,summary,[role=button],[role=link],[role=checkbox],[role=tab],[role=menuitem],[contenteditable=true],[onclick]';
  const elements = [];
  let n = 0;
  for (const e of document.querySelectorAll(selector)) {
    if (n >= 400) break;
    if (String(e.type || '').toLowerCase() === 'hidden' || !visible(e)) continue;
    const ref = 'e' + (++n);
    e.setAttribute('data-raw-ref', ref);
    const tag = e.tagName.toLowerCase();
    const type = String(e.type || '').toLowerCase();
    let role = e.getAttribute('role');
    if (!role) role = tag === 'a' ? 'link' : tag === 'input' ? (type === 'checkbox' || type === 'radio' ? type : 'textbox') :
      tag === 'textarea' ? 'textbox' : tag === 'select' ? 'combobox' : tag;
    const label = e.labels && e.labels.length ? e.labels[0].innerText : '';
    let name = '';
    for (const c of [e.getAttribute('aria-label'), label, e.innerText, e.getAttribute('placeholder'),
      e.getAttribute('title'), e.getAttribute('alt'), e.getAttribute('name'), e.value]) {
      const f = fold(c);
      if (f) { name = cut(f, 80); break; }
    }
    let line = '[' + ref + '] ' + role + ' "' + name + '"';
    if (tag === 'a' && e.hasAttribute('href')) line += ' -> ' + cut(e.getAttribute('href'), 120);
    elements.push(line);
  }
  const text = document.body ? String(document.body.innerText || '').replace(/\n{3,}/g, '\n\n').trim() : '';
  return { title: document.title, url: location.href, elements, text };
})())js";

constexpr std::string_view kRawCount = "document.querySelectorAll('*').length";
constexpr std::string_view kBoxEach =
    "(() => { const all = document.getElementsByTagName('*');"
    " for (let i = 0; i < all.length; i++) all[i].getBoundingClientRect(); return all.length; })()";
constexpr double kGoalRatio = 2;

std::string page(int buttons, bool positioned) {
  std::string html = "<title>Buttons</title><body style='margin-top:80px'>";
  const std::string open = positioned ? "<button style='position:relative'>b" : "<button>b";
  for (int i = 1; i <= buttons; ++i) html += open + std::to_string(i) + "</button>";
  return html;
}

// 500 buttons under 300 positioned boxes, each holding the next: every button is measured against every
// box, which holds it.
std::string nested_page() {
  std::string html = "<title>Nested</title><body style='margin-top:80px'>";
  for (int i = 0; i < 300; ++i) html += "<div style='position:relative'>";
  for (int i = 1; i <= 500; ++i) html += "<button>b" + std::to_string(i) + "</button>";
  return html;
}

using Lent = bench::LentBrowser;

Lent& lent() {
  static Lent l;
  return l;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

template <typename F>
double timed(F&& f) {
  const auto start = Clock::now();
  benchmark::DoNotOptimize(f());
  return ms(Clock::now() - start);
}

Result<Json> raw(Browser& b, std::string_view expression) {
  return b.cdp_call("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}}, 15s);
}

void measure(benchmark::State& state, const std::string& path, const std::string& html, size_t listed) {
  Browser* b = lent().browser.get();
  if (b == nullptr) return state.SkipWithError("no chromium started (scripts/install-deps installs it)");
  (void)b->act(Json{{"action", "open"}, {"url", lent().pages.add(path, html)}});
  // Both readings warmed: the page's first layout and the snapshot's first compilation are not theirs.
  auto first = b->act(Json{{"action", "snapshot"}});
  if (!first || json::at_or_null(*first, "elements").size() != listed)
    return state.SkipWithError("the snapshot did not list the page's buttons");
  (void)raw(*b, kRawListing);
  std::vector<double> action, read, listing, count, box_each, ratio, read_ratio, box_each_ratio;
  for (auto _ : state) {
    action.push_back(timed([&] { return b->act(Json{{"action", "snapshot"}}); }));
    read.push_back(timed([&] { return b->page_snapshot(); }));
    listing.push_back(timed([&] { return raw(*b, kRawListing); }));
    count.push_back(timed([&] { return raw(*b, kRawCount); }));
    box_each.push_back(timed([&] { return b->bar_evaluate(kBoxEach, 15s); }));
    ratio.push_back(action.back() / listing.back());
    read_ratio.push_back(read.back() / listing.back());
    box_each_ratio.push_back(box_each.back() / listing.back());
    state.SetIterationTime(action.back() / 1000);
  }
  state.counters["raw_ms"] = median(listing);
  state.counters["count_ms"] = median(count);
  state.counters["read_ms"] = median(read);
  state.counters["ratio"] = median(ratio);
  state.counters["read_ratio"] = median(read_ratio);
  state.counters["box_each_ms"] = median(box_each);
  state.counters["box_each_ratio"] = median(box_each_ratio);
  state.counters["goal_ratio"] = kGoalRatio;
}

// args: the number of buttons, and 1 when each is positioned.
void BM_Snapshot(benchmark::State& state) {
  const int buttons = static_cast<int>(state.range(0));
  const bool positioned = state.range(1) != 0;
  measure(state, "/b" + std::to_string(buttons) + (positioned ? "p" : ""), page(buttons, positioned),
          static_cast<size_t>(std::min(buttons, 400)));
}

void BM_SnapshotNested(benchmark::State& state) { measure(state, "/nested", nested_page(), 400); }

BENCHMARK(BM_Snapshot)
    ->ArgNames({"buttons", "positioned"})
    ->ArgsProduct({{100, 500, 5000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_SnapshotNested)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace parvisel::browser
