// Resolving and deciding run for every request on the window's thread; both should stay far below 50 µs.
#include <benchmark/benchmark.h>

#include "core/policy/decide.hpp"
#include "core/policy/paths.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using parvisel::Root;
namespace policy = parvisel::policy;

constexpr const char* kPath = "src/app/core/model/parts/file.txt";  // six components deep

struct Tree {
  parvisel::test::TempDir dir;
  parvisel::test::EnvGuard settings{"PARVISEL_HOME", (dir / "settings").string()};
  std::vector<Root> roots;
  policy::Session session;

  Tree() {
    dir.write(std::string("work/") + kPath, "x");
    dir.write("settings/config.json", "{}");
    roots = {{"docs", (dir / "docs").string(), "read"}, {"work", (dir / "work").string(), "ask"}};
    session.reads.insert("work");
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_Resolve(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    auto r = policy::resolve(t.roots, "work", kPath);
    if (!r) state.SkipWithError("the path did not resolve");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Resolve);

// A path state.range(0) folders deep, there or missing at the end: the time per folder should stay about
// the same at every depth (it grew with the depth when each folder was looked up from the top).
void BM_ResolveDeep(benchmark::State& state) {
  static parvisel::test::TempDir dir;
  static parvisel::test::EnvGuard settings{"PARVISEL_HOME", (dir / "settings").string()};
  const auto depth = state.range(0);
  std::string path;
  std::filesystem::path folder = dir.mkdir("deep");
  for (int64_t i = 0; i < depth; ++i) {
    path += "a/";
    std::filesystem::create_directory(folder /= "a");
  }
  dir.write("deep/" + path + "file.txt", "x");
  const std::vector<Root> roots{{"deep", (dir / "deep").string(), "ask"}};
  path += state.range(1) != 0 ? "file.txt" : "missing.txt";
  for (auto _ : state) {
    auto r = policy::resolve(roots, "deep", path);
    if (r.has_value() != (state.range(1) != 0)) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_folder"] = benchmark::Counter(
      static_cast<double>(depth), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveDeep)->ArgsProduct({{10, 100, 1000}, {1, 0}})->ArgNames({"depth", "there"});

void BM_Decide(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    auto v = t.session.decide("read", "work", "ask", "");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Decide);

// What the broker does for one read request: resolve, then decide.
void BM_ResolveThenDecide(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    auto r = policy::resolve(t.roots, "work", kPath);
    auto v = t.session.decide(policy::Tool::Read, "work", t.roots[1].mode.get(), "");
    if (!r || v.kind != policy::Verdict::Allow) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ResolveThenDecide);

}  // namespace
