// Decoding the service's pictures on the stream thread, where the tests promise no speed:
//   - how long a decode takes to stop once its session ended (goal: under 500 ms), for the most work a
//     picture may ask for and for a large real picture, with the session ending at points spread over
//     the decode;
//   - a 4000 by 4000 picture for an 800 by 600 panel, which the decoder reduces while it decodes, beside
//     the same picture made whole; with the memory its markers say the decode takes.
// Run: build/bench/bench_frame_decode_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/frame_decode.hpp"
#include "desktop/shell/jpeg_shape.hpp"
#include "tests/desktop/shell/jpeg_fixtures.hpp"

namespace parvisel::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStopGoalMs = 500;
constexpr PixelSize kPanel{800, 600};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A page-like picture: lines of text over a light ground, with a few coloured boxes.
std::string page(int width, int height, bool progressive) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(250, 250, 250));
  QPainter p(&image);
  p.setPen(QColor(30, 30, 30));
  const QString line = QString("the quick brown fox jumps over the lazy dog, line %1; ").repeated(width / 400 + 1);
  for (int y = 20; y < height; y += 18) p.drawText(20, y, line.arg(y));
  for (int i = 0; i < 20; ++i)
    p.fillRect((i * 397) % width, (i * 811) % height, width / 6, height / 8, QColor(i * 50 % 256, i * 90 % 256, 200));
  p.end();
  std::string bytes = test::jpeg_of(image, progressive);
  if (bytes.empty()) std::abort();
  return bytes;
}

// The most work a picture may ask for: a small real progressive picture whose header claims 5120 by 3200,
// with its last scan repeated for as long as the bounds let it through. Its scans are a few bytes each, so
// the decoder reads it all at once and then works without another read.
std::string heaviest() {
  std::string bytes = test::progressive(5120, 3200, 0);
  for (int more = 1;; ++more) {
    std::string next = test::progressive(5120, 3200, more);
    const auto shape = jpeg_shape(next);
    if (!shape || shape->scanned_blocks > kMostScannedBlocks) return bytes;
    bytes = std::move(next);
  }
}

struct Picture {
  const char* what;
  std::string bytes;
};

const std::vector<Picture>& pictures() {
  static const std::vector<Picture> all = {
      {"the most work a picture may ask for (5120x3200, scans to the bound)", heaviest()},
      {"a real progressive 4000x4000 page", page(4000, 4000, true)},
      {"a real sequential 4000x4000 page", page(4000, 4000, false)},
  };
  return all;
}

void describe(benchmark::State& state, const Picture& picture, PixelSize area) {
  const auto shape = jpeg_shape(picture.bytes);
  if (!shape) return;
  const PixelSize made = reduced_size({shape->width, shape->height}, drawn_size({shape->width, shape->height}, area));
  state.counters["scans"] = shape->scans;
  state.counters["scanned_Mblocks"] = static_cast<double>(shape->scanned_blocks) / 1e6;
  state.counters["coefficients_MiB"] = static_cast<double>(shape->buffer_bytes) / (1024.0 * 1024.0);
  state.counters["made_MiB"] = static_cast<double>(made.width) * made.height * 4 / (1024.0 * 1024.0);
}

// The session ends at one of ten points spread over the time a whole decode takes; each iteration's time is
// from the end to the decode's return.
void StopAfterTheSessionEnds(benchmark::State& state) {
  const Picture& picture = pictures()[static_cast<std::size_t>(state.range(0))];
  const PixelSize area = state.range(0) == 0 ? PixelSize{2560, 1600} : kPanel;
  const auto started = Clock::now();
  if (!decode_frame({picture.bytes, 1280, 800, 1}, area)) {
    state.SkipWithError("the picture is not decoded");
    return;
  }
  const Clock::duration whole = Clock::now() - started;
  std::vector<double> stops;
  int point = 0;
  for (auto _ : state) {
    std::atomic<bool> ended = false, reading = false;
    Clock::time_point returned;
    std::thread stream([&] {
      (void)decode_frame({picture.bytes, 1280, 800, 1}, area, [&] {
        reading = true;
        return !ended.load();
      });
      returned = Clock::now();
    });
    while (!reading) std::this_thread::yield();
    std::this_thread::sleep_for(whole * (point++ % 10) / 10);
    const auto end = Clock::now();
    ended = true;
    stream.join();
    const double stop = std::max(0.0, ms(returned - end));
    stops.push_back(stop);
    state.SetIterationTime(stop / 1000);
  }
  std::sort(stops.begin(), stops.end());
  state.counters["longest_stop_ms"] = stops.back();
  state.counters["whole_decode_ms"] = ms(whole);
  state.counters["goal_ms"] = kStopGoalMs;
  describe(state, picture, area);
  state.SetLabel(std::string(picture.what) + "; goal: every stop under 500 ms");
}

// A picture far larger than the panel, shown reduced; range(1) 0 makes it whole instead, for comparison.
void LargePictureForThePanel(benchmark::State& state) {
  const Picture& picture = pictures()[static_cast<std::size_t>(state.range(0))];
  const PixelSize area = state.range(1) ? kPanel : PixelSize{};
  for (auto _ : state) {
    auto decoded = decode_frame({picture.bytes, 1280, 800, 1}, area);
    if (!decoded) {
      state.SkipWithError("the picture is not decoded");
      return;
    }
    benchmark::DoNotOptimize(decoded->image.constBits());
  }
  describe(state, picture, area);
  state.SetLabel(std::string(picture.what) + (state.range(1) ? " for an 800x600 panel" : ", made whole"));
}

BENCHMARK(StopAfterTheSessionEnds)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(LargePictureForThePanel)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace parvisel::shell

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  // Repeated scans make libjpeg warn once per coefficient.
  QLoggingCategory::setFilterRules("qt.gui.imageio.jpeg.warning=false");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
