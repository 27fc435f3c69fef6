// What one click in the settings costs: the settings write with the reload of the copy (load, change, save,
// load), which the config saver's worker pays, and the running broker taking a restriction with requests
// waiting, which the window's thread pays.
#include <benchmark/benchmark.h>

#include "core/app/app.hpp"
#include "desktop/shell/store.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using parvisel::Config;
using parvisel::Root;

std::vector<Root> shares(const parvisel::test::TempDir& tmp, int count, const std::string& mode) {
  std::vector<Root> out;
  for (int i = 0; i < count; ++i) {
    const auto dir = tmp / ("share" + std::to_string(i));
    std::filesystem::create_directories(dir);
    out.push_back({"share" + std::to_string(i), dir.string(), parvisel::config::StoredMode::from_word(mode)});
  }
  return out;
}

// A mode button on the saver's worker: the write under the lock, then the copy read back from the file.
void ModeClickWrite(benchmark::State& state) {
  parvisel::test::TempDir tmp;
  parvisel::test::EnvGuard home("PARVISEL_HOME", (tmp / "home").string());
  Config c;
  c.key = "key";
  c.roots = shares(tmp, static_cast<int>(state.range(0)), "ask");
  if (!c.save()) state.SkipWithError("first save failed");
  bool careful = false;
  for (auto _ : state) {
    careful = !careful;
    if (!parvisel::shell::store_folder_mode("share7",
                                            careful ? parvisel::config::Mode::Careful : parvisel::config::Mode::Ask))
      state.SkipWithError("write failed");
    benchmark::DoNotOptimize(Config::load_checked());
  }
}
BENCHMARK(ModeClickWrite)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

// The broker lowering one share to read while reads wait in every share.
void RestrictWithWaitingRequests(benchmark::State& state) {
  parvisel::test::TempDir tmp;
  parvisel::test::EnvGuard home("PARVISEL_HOME", (tmp / "home").string());
  const std::vector<Root> roots = shares(tmp, 50, "ask");
  for (const Root& r : roots) tmp.write(r.name + "/a.txt", "a");
  std::vector<Root> lowered = roots;
  lowered[0].mode = "read";
  for (auto _ : state) {
    state.PauseTiming();
    parvisel::App app(
        "Kim", "studio", roots, [](const std::string&, const std::string&, const parvisel::Json&) {}, std::nullopt);
    app.on_event(parvisel::Event::Hello{"s1"});
    for (int i = 0; i < static_cast<int>(state.range(0)); ++i) {
      const parvisel::Json args{{"root", roots[i % roots.size()].name}, {"path", "a.txt"}};
      app.on_event(parvisel::Event::Call{"r" + std::to_string(i), "read", args, 900000});
    }
    state.ResumeTiming();
    app.restrict_shares(lowered);
    benchmark::DoNotOptimize(app.queue.size());
  }
}
BENCHMARK(RestrictWithWaitingRequests)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
