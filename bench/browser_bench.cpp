// The lent browser against real headless chromium: a snapshot of a page with 500 buttons and the
// agent's click on a reference, each next to the same work done by raw DevTools calls, so the overhead
// (the owner's guard, the checks on what is clicked) shows as a ratio.
// Run: build/bench/bench_browser_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include "bench/lent_browser.hpp"

namespace parvisel::browser {
namespace {

using namespace std::chrono_literals;

// What raw DevTools does to read such a page: one plain walk in the page's own world, listing the
// same elements with the same lines, without the guard or any check of what the owner sees.
constexpr std::string_view kPlainListing = R"js((() => {
  const fold = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const cut = (s, n) => Array.from(s).slice(0, n).join('');
  // Card numbers, one-time codes and passwords: their values never leave the page.
  const secret = (e) => {
    const ac = String(e.getAttribute('autocomplete') || '').toLowerCase();
    return String(e.type || '').toLowerCase() === 'password' || ac.includes('cc-') || ac.includes('one-time-code') ||
      ac.includes('new-password') || ac.includes('current-password');
  };
  const visible = (e) => {
    const r = e.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    const s = getComputedStyle(e);
    return s.visibility !== 'hidden' && s.display !== 'none';
  };
  for (const e of document.querySelectorAll('[data-parvisel-ref]')) e.removeAttribute('data-parvisel-ref');
  const selector = 'a[href],button,input,select,textarea,summary,[role=button],[role=link],[role=checkbox],[role=tab],[role=menuitem],[contenteditable=true],[onclick]';
  const elements = [];
  let n = 0;
  for (const e of document.querySelectorAll(selector)) {
    if (n >= 400) break;
    if (String(e.type || '').toLowerCase() === 'hidden') continue;
    if (!visible(e)) continue;
    const ref = 'e' + (++n);
    e.setAttribute('data-parvisel-ref', ref);
    const tag = e.tagName.toLowerCase();
    const type = String(e.type || '').toLowerCase();
    let role = e.getAttribute('role');
    if (!role) {
      if (tag === 'a') role = 'link';
      else if (tag === 'input') role = type === 'checkbox' || type === 'radio' ? type : 'textbox';
      else if (tag === 'textarea') role = 'textbox';
      else if (tag === 'select') role = 'combobox';
      else role = tag;
    }
    const hidden = secret(e);
    const label = e.labels && e.labels.length ? e.labels[0].innerText : '';
    const candidates = [e.getAttribute('aria-label'), label, e.innerText, e.getAttribute('placeholder'),
      e.getAttribute('title'), e.getAttribute('alt'), e.getAttribute('name')];
    if (!hidden && typeof e.value === 'string') candidates.push(e.value);
    let name = '';
    for (const c of candidates) {
      const f = fold(c);
      if (f) { name = cut(f, 80); break; }
    }
    let line = '[' + ref + '] ' + role + ' "' + name + '"';
    if (tag === 'input' || tag === 'textarea') {
      const attr = e.getAttribute('name');
      if (attr) line += ' (name=' + attr + ')';
      if (type === 'password') line += ' [password: the agent never types here]';
      else if (hidden) line += e.value ? ' [secret: filled]' : ' [secret: empty]';
      else if (type === 'checkbox' || type === 'radio') { if (e.checked) line += ' checked'; }
      else line += ' value="' + cut(String(e.value || ''), 80) + '"';
    }
    if (tag === 'a' && e.hasAttribute('href')) line += ' -> ' + cut(e.getAttribute('href'), 120);
    elements.push(line);
  }
  const text = document.body ? String(document.body.innerText || '').replace(/\n{3,}/g, '\n\n').trim() : '';
  return { title: document.title, url: location.href, elements, text };
})()
)js";

// Raw DevTools' click on the element numbered e250: find it, scroll to it, send the mouse.
constexpr std::string_view kPlainLocate =
    "(() => { const e = document.querySelector('[data-parvisel-ref=\"e250\"]'); if (!e) return null;"
    " e.scrollIntoView({block: 'center', inline: 'center'}); const r = e.getBoundingClientRect();"
    " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()";

struct Lent : bench::LentBrowser {
  Lent() {
    std::string html = "<title>Buttons</title>";
    for (int i = 1; i <= 500; ++i) html += "<button onclick='1'>b" + std::to_string(i) + "</button>";
    const std::string url = pages.add("/buttons", html);
    if (browser) (void)browser->act(Json{{"action", "open"}, {"url", url}});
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
        "Runtime.evaluate", Json{{"expression", kPlainListing}, {"returnByValue", true}, {"awaitPromise", true}}, 15s));
}

// The click as the agent sees it: checks, the guarded mouse events, the load wait and the page
// read afterwards.
void BM_ClickOurs(benchmark::State& state) {
  Browser& b = *lent().browser;
  (void)b.page_snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(b.act(Json{{"action", "click"}, {"ref", "e250"}}));
}

// The same by raw DevTools: locate, the three mouse events, the same load wait, a plain listing.
void BM_ClickRawDevtools(benchmark::State& state) {
  Browser& b = *lent().browser;
  (void)b.cdp_call("Runtime.evaluate", Json{{"expression", kPlainListing}, {"returnByValue", true}}, 15s);
  for (auto _ : state) {
    auto at = b.cdp_evaluate(kPlainLocate);
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
      benchmark::DoNotOptimize(b.cdp_call(
          "Input.dispatchMouseEvent",
          Json{{"type", type}, {"x", (*at)["x"]}, {"y", (*at)["y"]}, {"button", "left"}, {"clickCount", 1}}, 5s));
    b.wait_for_load();
    benchmark::DoNotOptimize(b.cdp_call(
        "Runtime.evaluate", Json{{"expression", kPlainListing}, {"returnByValue", true}, {"awaitPromise", true}}, 15s));
  }
}

void BM_ClickRawDispatch(benchmark::State& state) {
  Browser& b = *lent().browser;
  for (auto _ : state)
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
      benchmark::DoNotOptimize(
          b.cdp_call("Input.dispatchMouseEvent",
                     Json{{"type", type}, {"x", 40}, {"y", 40}, {"button", "left"}, {"clickCount", 1}}, 5s));
}

BENCHMARK(BM_SnapshotOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SnapshotRawEvaluate)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClickOurs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClickRawDevtools)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClickRawDispatch)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace parvisel::browser
