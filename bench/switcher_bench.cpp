// The switcher over a share of 100000 files, a handed folder of 100000 files and a log of 100000 lines,
// with a service on 127.0.0.1 listing 200 threads and 5 agents: the time from Ctrl+K to the frame with
// every candidate (the shared folders are in the first frame), the window's longest step meanwhile, and the time from
// one more key to its frame. Run: build/bench/bench_switcher_bench (Qt's offscreen platform unless another is set)
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/config/config.hpp"
#include "core/util/fs.hpp"
#include "core/util/json.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::shell {
namespace {

using Clock = std::chrono::steady_clock;

// Both trees get 100 x 1000 = 100000 files, numbered 0 to 99999, so five digits are enough to keep
// the names equally long.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// Pads with zeros to five digits: numbered("d", 7) gives "d00007". The buffer cuts the result at
// 31 characters, so prefixes have to stay short.
std::string numbered(const char* prefix, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%05d", prefix, n);
  return text;
}

// Made once: making 200000 files takes a while.
struct World {
  // Member order matters: the guards below build their values from this folder, so it has to come
  // first. Destruction runs in reverse, so the desk goes before the window it was created on, and
  // the folder goes last.
  test::TempDir dir;
  test::EnvGuard home{"PARVISEL_HOME", (dir / "home").string()};
  test::EnvGuard handed{"PARVISEL_HANDED", (dir / "handed").string()};
  test::EnvGuard api{"PARVISEL_API_BASE", std::nullopt};
  test::FakeService service{test::FakeService::Delivery::AtOnce};
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<Desk> desk;

  World() {
    const auto share = dir / "share";
    std::ofstream log(dir.mkdir("home") / "log.jsonl");
    for (int f = 0; f < kFolders; ++f) {
      const auto folder = share / numbered("d", f);
      const auto stamp = dir / "handed" / numbered("stamp-", f);
      std::filesystem::create_directories(folder);
      std::filesystem::create_directories(stamp);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        // The number runs on across folders: f = 2, i = 5 gives file-02005.txt, a name that occurs
        // once in each tree. The log line below names the copy in the share.
        const std::string name = numbered("file-", f * kFilesPerFolder + i) + ".txt";
        std::ofstream(folder / name) << "x";
        std::ofstream(stamp / name) << "x";
        log << json::dump(Json{{"tool", "read"}, {"what", "read share/" + numbered("d", f) + "/" + name}}) << "\n";
      }
    }
    // Flushes the buffered lines to disk before the desk is created; log would otherwise stay open
    // until the constructor ends.
    log.close();

    Json threads = Json::array();
    for (int i = 0; i < 200; ++i)
      threads.push_back({{"id", i + 1}, {"name", "thread about file " + std::to_string(i)}});
    // The handler holds its own copy of the list, because the local one is gone when the
    // constructor returns.
    service.action("threads.list",
                   [threads](const test::Seen&) { return test::Answer::json({{"ok", true}, {"threads", threads}}); });
    service.action("instances", [](const test::Seen&) {
      Json agents = Json::array();
      for (int i = 0; i < 5; ++i) agents.push_back({{"name", "agent " + std::to_string(i)}, {"id", i + 1}});
      return test::Answer::json({{"ok", true}, {"instances", agents}});
    });

    // Has to be saved before Desk::create below, which is not handed this object. canonical() is
    // given a folder that the loop above has already made.
    Config config;
    config.key = "account-key";
    config.id_base = service.base();
    config.instance_id = 1;
    config.roots = {Root{"share", fs::canonical(share).value().string(), "read"}};
    if (!config.save()) std::abort();

    // desk is still null until Desk::create returns, so a frame drawn before that gets an empty
    // div.
    window = std::make_unique<ui::Window>([this] { return desk ? desk->render() : ui::div(); });
    window->resize(1000, 720);
    window->show();
    DeskOptions options;
    options.jobs = idle_jobs();
    options.start_link = false;
    options.start_live = false;
    options.start_poll = false;
    desk = Desk::create(*window, std::move(options));
    window->frame_now();
  }

  // A receiver that is still set means its source has not finished. Without a switcher the answer
  // is false, which also ends the loop in open().
  bool gathering() const { return desk->switcher && (desk->switcher->files_rx || desk->switcher->service_rx); }

  // Ctrl+K's work and the passes that take the answers, each timed as a step of the window's thread.
  // Summed over the openings: when the log's files, all files and the service's entries had come.
  double log_ms = 0;
  double files_ms = 0;
  double service_ms = 0;

  // Returns seconds, the unit SetIterationTime takes, while the sums and out-parameters are in
  // milliseconds. longest_step_ms is only ever raised, so one variable can serve many openings;
  // first_frame_ms is added to.
  double open(double& longest_step_ms, double* first_frame_ms = nullptr) {
    auto timed = [&](auto&& step) {
      const auto t = Clock::now();
      step();
      longest_step_ms = std::max(longest_step_ms, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    };
    const auto start = Clock::now();
    timed([&] {
      desk->open_switcher();
      window->frame_now();
    });
    if (first_frame_ms) *first_frame_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bool logged = false;
    bool files = false;
    bool service = false;
    while (gathering()) {
      // The pause stays outside timed(), so it counts towards the total but not towards the
      // longest step.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      timed([&] {
        desk->poll();
        window->frame_now();
      });
      // Taken after the frame, so a mark means "drawn", not "arrived".
      const double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // The comma expression sets the flag and yields now, so each sum grows once per opening. The
      // first files to appear are counted as the log's. If two sources finish in one pass, both
      // get the same time.
      if (!logged && !desk->switcher->files.empty()) log_ms += (logged = true, now);
      if (!files && !desk->switcher->files_rx) files_ms += (files = true, now);
      if (!service && !desk->switcher->service_rx) service_ms += (service = true, now);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// Built on first use, inside a benchmark and so after main has made the QApplication that a window
// needs. Both benchmarks share it.
World& world() {
  static World w;
  return w;
}

void OpenToAllResults(benchmark::State& state) {
  World& w = world();
  double longest = 0;
  double first = 0;
  for (auto _ : state) state.SetIterationTime(w.open(longest, &first));
  const auto n = static_cast<double>(state.iterations());
  state.counters["first_frame_ms"] = first / n;
  state.counters["log_files_ms"] = w.log_ms / n;
  state.counters["all_files_ms"] = w.files_ms / n;
  state.counters["service_ms"] = w.service_ms / n;
  state.counters["candidates"] = static_cast<double>(w.desk->switcher->candidates.size());
  state.counters["longest_step_ms"] = longest;
  w.desk->close_switcher();
}

// open() returns once both sources are done, so the keys are timed against the full candidate
// list.
void KeyToFrame(benchmark::State& state) {
  World& w = world();
  double longest = 0;
  (void)w.open(longest);
  const std::string query = "file-9999";
  std::size_t typed = 0;
  for (auto _ : state) {
    // Cycles through lengths 1 to 9: "f", "fi" and so on to "file-9999", then back to "f".
    typed = typed % query.size() + 1;
    const auto start = Clock::now();
    w.desk->filter_switcher(query.substr(0, typed));
    w.window->frame_now();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // Belongs to the last query only: after 500 keys, 55 full rounds of 9 and 5 more, that is
  // "file-".
  state.counters["shown"] = static_cast<double>(w.desk->switcher->order.size());
  w.desk->close_switcher();
}

BENCHMARK(OpenToAllResults)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(KeyToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
}  // namespace parvisel::shell

int main(int argc, char** argv) {
  // Has to precede the QApplication, which picks its platform on construction. The 0 keeps a value
  // that is already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  parvisel::register_fonts();
  parvisel::apply_palette(parvisel::kPalettes[0], app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
