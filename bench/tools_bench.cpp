// The tools on the window's thread: listing a folder of 1000 entries, reading a 1 MB text file (four
// windows of 262144 bytes), previewing a write of 2 MiB whose many repeated lines all moved (the
// preview gives up on the shortest edit after its budget), and applying a small approved write at the
// top of the share and eight folders down (their difference is the price of the folders on the way).
#include <benchmark/benchmark.h>

#include <random>

#include "core/tools/apply.hpp"
#include "core/tools/prepare.hpp"
#include "core/tools/read_side.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using parvisel::Json;

struct Share {
  parvisel::test::TempDir dir;
  parvisel::test::EnvGuard home{"PARVISEL_HOME", (dir / "settings").string()};
  std::vector<parvisel::config::Root> roots{{"docs", (dir / "share").string(), "read"}};

  Share() {
    for (int i = 0; i < 1000; ++i) dir.write("share/many/file-" + std::to_string(i) + ".txt", "some text\n");
    std::string text;
    while (text.size() < 1048576) text += "A line of ordinary text, the kind a notes file holds. 0123456789\n";
    text.resize(1048576);
    dir.write("share/big.txt", text);
    dir.write("share/shuffled.txt", digit_lines(1));
    dir.write(std::string("share/") + kDeep + "notes.txt", "old\n");
    dir.write("share/notes.txt", "old\n");
  }

  static constexpr const char* kDeep = "a/b/c/d/e/f/g/h/";

  // 2 MiB of one-digit lines in a random order.
  static std::string digit_lines(unsigned seed) {
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < 2097152) text += std::to_string(rng() % 10) + "\n";
    text.resize(2097152);
    return text;
  }
};

Share& share() {
  static Share s;
  return s;
}

void ListThousandEntries(benchmark::State& state) {
  const Json args = {{"root", "docs"}, {"path", "many"}};
  const auto call = parvisel::tools::parse("list", args);
  for (auto _ : state) {
    auto listed = parvisel::tools::run(share().roots, call);
    if (!listed || (*listed)["entries"].size() != 1000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(ListThousandEntries)->Unit(benchmark::kMillisecond);

void ReadOneMegabyte(benchmark::State& state) {
  std::vector<Json> windows;
  for (std::uint64_t offset = 0; offset < 1048576; offset += 262144)
    windows.push_back({{"root", "docs"}, {"path", "big.txt"}, {"offset", offset}});
  for (auto _ : state) {
    size_t bytes = 0;
    for (const Json& args : windows) {
      auto read = parvisel::tools::run(share().roots, parvisel::tools::parse("read", args));
      if (!read)
        state.SkipWithError("read failed");
      else
        bytes += (*read)["text"].get_ref<const std::string&>().size();
    }
    if (bytes != 1048576) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1048576);
}
BENCHMARK(ReadOneMegabyte)->Unit(benchmark::kMillisecond);

void PreviewShuffledWrite(benchmark::State& state) {
  const Json args = {{"root", "docs"}, {"path", "shuffled.txt"}, {"content", Share::digit_lines(2)}};
  const auto call = parvisel::tools::parse("write", args);
  std::vector<parvisel::config::Root> roots = share().roots;
  roots[0].mode = "careful";
  for (auto _ : state) {
    auto prepared = parvisel::tools::prepare(roots, call);
    if (!prepared) state.SkipWithError("prepare failed");
    benchmark::DoNotOptimize(prepared);
  }
}
// Once: later runs would find the first, abandoned search still going and skip the search at once.
BENCHMARK(PreviewShuffledWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

// Each run rewrites the file with its own text, so the plan's "before" is the previous run's.
void apply_small_write(benchmark::State& state, const std::string& path) {
  parvisel::tools::Plan plan{
      parvisel::tools::Plan::Write{.root = "docs", .path = path, .content = "old\n", .before = std::string("old\n")}};
  std::vector<parvisel::config::Root> roots = share().roots;
  roots[0].mode = "careful";
  for (auto _ : state) {
    auto applied = parvisel::tools::apply_write(roots, plan);
    if (!applied) state.SkipWithError(applied.error().c_str());
  }
}

void ApplyWriteAtTop(benchmark::State& state) { apply_small_write(state, "notes.txt"); }
BENCHMARK(ApplyWriteAtTop)->Unit(benchmark::kMicrosecond);

void ApplyWriteEightDown(benchmark::State& state) { apply_small_write(state, std::string(Share::kDeep) + "notes.txt"); }
BENCHMARK(ApplyWriteEightDown)->Unit(benchmark::kMicrosecond);

}  // namespace
