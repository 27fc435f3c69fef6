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
