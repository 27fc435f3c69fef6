// Handing 1000 small files dropped on the window at once: the total time until every chip is in the
// composer, and the window's longest frame meanwhile (poll, build, layout and paint), which must stay
// short because the copying runs off the window's thread. Offscreen, against a Desk with a session.
// Run: build/bench/bench_handing_bench [runs]
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/open_desk.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/views/fonts.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::shell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 1000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double total_ms = 0;
  double drop_ms = 0;          // the drop handler itself, on the window's thread
  double longest_frame_ms = 0;  // while the job ran, up to and including the frame that took its result
  double chips_frame_ms = 0;    // a later frame with all the chips drawn
  int frames = 0;
};

Figures run_once() {
  test::TempDir home;
  test::TempDir sources;
  test::TempDir handed;
  test::EnvGuard home_env{"PARVISEL_HOME", home.path().string()};
  test::EnvGuard handed_env{"PARVISEL_HANDED", handed.path().string()};
  test::FakeService service;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(sources.write("drop/file-" + std::to_string(i) + ".txt", std::string(512, 'a' + i % 26)).string());
  }

  std::weak_ptr<Desk> weak;
  ui::Window window([&] {
    if (auto d = weak.lock()) return d->render();
    return ui::div();
  });
  window.resize(1000, 720);
  window.show();
  auto desk = open_desk(window, service);
  weak = desk;
  window.frame_now();

  auto frame = [&] {
    const auto start = Clock::now();
    desk->poll();
    window.frame_now();
    (void)window.render_image();
    return Clock::now() - start;
  };
  for (int i = 0; i < 3; ++i) (void)frame();  // warm

  Figures f;
  const auto start = Clock::now();
  desk->hand_files(paths);
  f.drop_ms = ms(Clock::now() - start);
  while (desk->handing().attachments().size() < static_cast<std::size_t>(kFiles)) {
    const double one = ms(frame());
    if (std::getenv("HANDING_BENCH_FRAMES"))
      std::printf("  frame %.2f ms, %zu attached\n", one, desk->handing().attachments().size());
    f.longest_frame_ms = std::max(f.longest_frame_ms, one);
    ++f.frames;
    if (Clock::now() - start > std::chrono::seconds(60)) break;
  }
  f.total_ms = ms(Clock::now() - start);
  f.chips_frame_ms = ms(frame());
  desk.reset();
  return f;
}

}  // namespace
}  // namespace parvisel::shell

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  parvisel::register_fonts();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<parvisel::shell::Figures> all;
  for (int r = 0; r < runs; ++r) {
    all.push_back(parvisel::shell::run_once());
    const auto& f = all.back();
    std::printf(
        "run %d: total %.1f ms, drop handler %.2f ms, longest frame meanwhile %.2f ms over %d frames, "
        "frame with %d attached %.1f ms\n",
        r + 1, f.total_ms, f.drop_ms, f.longest_frame_ms, f.frames, parvisel::shell::kFiles, f.chips_frame_ms);
  }
  auto median = [&](auto field) {
    std::vector<double> v;
    for (const auto& f : all) v.push_back(f.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  using F = parvisel::shell::Figures;
  std::printf(
      "median of %d: total %.1f ms, drop handler %.2f ms, longest frame meanwhile %.2f ms (goal < 16), "
      "frame with all attached %.1f ms\n",
      runs, median(&F::total_ms), median(&F::drop_ms), median(&F::longest_frame_ms), median(&F::chips_frame_ms));
  return 0;
}
