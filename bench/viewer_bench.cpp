// The local live view against real headless chromium: how many pictures a second it hands on at
// 1280 x 800 (scale 1) while the page animates, and what decoding one costs with the window's decoder.
// Run: build/bench/bench_viewer_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QImage>
#include <condition_variable>
#include <deque>

#include "core/viewer/viewer.hpp"
#include "tests/core/browser/chromium_fixture.hpp"

namespace parvisel::viewer {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 800;

// A page that changes on every frame: moving boxes over a page of text.
std::string animated_page() {
  std::string html =
      "<title>Moving</title><style>body{font:15px sans-serif;margin:20px}.m{position:fixed;width:160px;"
      "height:90px;background:linear-gradient(90deg,#c33,#36c);animation:m 1.3s linear infinite alternate}"
      "@keyframes m{from{left:0;transform:rotate(0)}to{left:1100px;transform:rotate(180deg)}}</style>";
  for (int i = 0; i < 6; ++i)
    html += "<div class=m style='top:" + std::to_string(60 + i * 120) + "px;animation-delay:-" +
            std::to_string(i * 200) + "ms'></div>";
  for (int i = 0; i < 60; ++i)
    html += "<p>Paragraph " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, again and again.</p>";
  return html;
}

struct Lent {
  parvisel::test::TempDir dir;
  browser::test::Pages pages;
  std::unique_ptr<browser::Browser> browser;
  Lent() {
    const std::string url = pages.add("/moving", animated_page());
    auto program = browser::find_executable("");
    if (!program) return;
    auto launched = browser::Browser::launch(*program, dir / "browser", true, browser::test::kHeadlessFlags);
    if (!launched) return;
    browser = std::move(*launched);
    (void)browser->act(Json{{"action", "open"}, {"url", url}});
  }
};

Lent& lent() {
  static Lent l;
  return l;
}

// The frames a session hands on, waited for one at a time.
struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Frame> frames;

  std::optional<Frame> next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return !frames.empty(); })) return std::nullopt;
    Frame f = std::move(frames.front());
    frames.pop_front();
    return f;
  }
};

std::optional<Frame>& sample() {
  static std::optional<Frame> frame;
  return frame;
}

void BM_LiveViewFrames(benchmark::State& state) {
  Lent& l = lent();
  if (!l.browser) return state.SkipWithError("no browser");
  auto arrivals = std::make_shared<Arrivals>();
  Viewer viewer = Viewer::start(l.browser->devtools_port(), l.browser->target_id(), kWidth, kHeight, 1,
                                [arrivals](Frame f) {
                                  {
                                    std::lock_guard lock(arrivals->mu);
                                    arrivals->frames.push_back(std::move(f));
                                  }
                                  arrivals->cv.notify_one();
                                });
  // The first pictures come while the page is laid out anew; the count starts after them.
  for (int i = 0; i < 5; ++i)
    if (!arrivals->next(10s)) return state.SkipWithError(("no frames: " + viewer.view()->read().problem).c_str());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto frame = arrivals->next(5s);
    if (!frame) return state.SkipWithError("the frames stopped");
    bytes += frame->data.size();
    sample() = std::move(frame);
  }
  // A session that leaves the page clears the page's size, also one a newer session set: the next
  // repetition starts only once this one is over.
  std::weak_ptr<SharedView> view = viewer.view();
  {
    Viewer gone = std::move(viewer);
  }
  while (!view.expired()) std::this_thread::sleep_for(5ms);
  const QImage picture = QImage::fromData(QByteArray::fromRawData(sample()->data.data(), sample()->data.size()));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["kB_per_frame"] = static_cast<double>(bytes) / 1024.0 / static_cast<double>(state.iterations());
  state.counters["width"] = picture.width();
  state.counters["height"] = picture.height();
}

void BM_DecodeFrameQImage(benchmark::State& state) {
  if (!sample()) return state.SkipWithError("run BM_LiveViewFrames first for a picture");
  const std::string& data = sample()->data;
  for (auto _ : state) {
    QImage image = QImage::fromData(QByteArray::fromRawData(data.data(), data.size()));
    if (image.isNull()) return state.SkipWithError("the picture does not decode");
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(BM_LiveViewFrames)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_DecodeFrameQImage)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace parvisel::viewer
