// The unified diff of a 10000-line file with 100 scattered changes, beside GNU diff -u on the same
// files started from this process. The "ratio" counter is our time over GNU diff's (goal: at most 2).
// Then the worst cases of the search within the 2 MiB limit on changed files (goal: under 0.5 s each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "core/tools/diff.hpp"
#include "core/tools/line_diff.hpp"
#include "core/util/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

struct Texts {
  std::string old_text, new_text;
};

const Texts& texts() {
  static const Texts t = [] {
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    for (int i = 0; i < 10000; ++i)
      lines.push_back("    value_" + std::to_string(rng() % 100000) + " = compute(" + std::to_string(i) + ");\n");
    Texts out;
    for (const auto& l : lines) out.old_text += l;
    for (int change = 0; change < 100; ++change) {
      const size_t at = rng() % lines.size();
      switch (change % 3) {
        case 0: lines[at] = "    // changed\n" + lines[at]; break;
        case 1: lines.erase(lines.begin() + static_cast<long>(at)); break;
        default: lines[at] = "    replaced(" + std::to_string(change) + ");\n";
      }
    }
    for (const auto& l : lines) out.new_text += l;
    return out;
  }();
  return t;
}

void DiffAgainstGnu(benchmark::State& state) {
  const Texts& t = texts();
  parvisel::test::TempDir dir;
  const auto old_file = dir.write("old", t.old_text);
  const auto new_file = dir.write("new", t.new_text);
  const std::vector<std::string> gnu = {"diff",    "-u",  "--label",         "a/f",
                                        "--label", "b/f", old_file.string(), new_file.string()};
  using Clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  size_t size = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string d = parvisel::tools::diff("f", t.old_text, t.new_text);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    size = d.size();
    benchmark::DoNotOptimize(d);

    state.PauseTiming();
    start = Clock::now();
    auto r = parvisel::process::run(gnu);
    theirs += std::chrono::duration<double>(Clock::now() - start).count();
    if (!r || r->exit_code != 1) state.SkipWithError("GNU diff did not run");
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["gnu_ms"] = theirs / n * 1000;
  state.counters["ratio"] = ours / theirs;
  state.counters["diff_bytes"] = static_cast<double>(size);
}
BENCHMARK(DiffAgainstGnu)->Unit(benchmark::kMillisecond);

// Lines drawn from a small vocabulary pair up in countless ways, which is what costs the search most.
std::string random_lines(std::mt19937& rng, long lines, unsigned vocabulary) {
  std::string out;
  for (long i = 0; i < lines; ++i) out += std::to_string(rng() % vocabulary) + "\n";
  return out;
}

// Two unrelated 60000-line texts over `range(0)` distinct lines.
void UnrelatedLinePairs(benchmark::State& state) {
  std::mt19937 rng(11);
  const auto vocabulary = static_cast<unsigned>(state.range(0));
  const std::string a = random_lines(rng, 60000, vocabulary), b = random_lines(rng, 60000, vocabulary);
  size_t size = 0;
  for (auto _ : state) {
    std::string d = parvisel::tools::diff("f", a, b);
    size = d.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["diff_bytes"] = static_cast<double>(size);
}
BENCHMARK(UnrelatedLinePairs)->Arg(2)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A 2 MiB file of one-digit lines rewritten as the same lines shuffled.
void ShuffledRewrite(benchmark::State& state) {
  std::mt19937 rng(13);
  const std::string a = random_lines(rng, 1L << 20, 10);
  auto lines = parvisel::tools::split_lines(a);
  std::shuffle(lines.begin(), lines.end(), rng);
  std::string b;
  for (auto l : lines) b += l;
  size_t size = 0;
  for (auto _ : state) {
    std::string d = parvisel::tools::diff("f", a, b);
    size = d.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["diff_bytes"] = static_cast<double>(size);
}
BENCHMARK(ShuffledRewrite)->Unit(benchmark::kMillisecond);

// A 2 MiB file rewritten with other lines throughout: nothing to search, only lines to tell apart.
void DistinctRewrite(benchmark::State& state) {
  std::string a, b;
  for (long i = 0; a.size() < (2u << 20) - 16; ++i) a += std::to_string(i * 2) + "\n";
  for (long i = 0; b.size() < (2u << 20) - 16; ++i) b += std::to_string(i * 2 + 1) + "\n";
  size_t size = 0;
  for (auto _ : state) {
    std::string d = parvisel::tools::diff("f", a, b);
    size = d.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["diff_bytes"] = static_cast<double>(size);
}
BENCHMARK(DistinctRewrite)->Unit(benchmark::kMillisecond);

}  // namespace
