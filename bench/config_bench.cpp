// config.json load and save, the sequence every settings writer runs under the save lock.
#include <benchmark/benchmark.h>

#include "core/config/config.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Builds the same values on every call, so both benchmarks work on equal content: four roots,
// eight seats keyed "1000" to "1007", and two browser.allow entries.
parvisel::Config sample() {
  parvisel::Config c;
  c.key = "key-0123456789abcdef";
  c.refresh_token = "refresh-0123456789abcdef";
  c.instance_id = 42;
  c.thread_id = 1234;
  c.window = std::array<float, 4>{10.0f, 20.5f, 1040.0f, 680.0f};
  c.zoom = 1.1f;
  for (int i = 0; i < 4; ++i)
    c.roots.push_back({"share" + std::to_string(i), "/home/owner/folder" + std::to_string(i), "ask"});
  for (int i = 0; i < 8; ++i) c.seats[std::to_string(1000 + i)] = "seat-token-" + std::to_string(i);
  c.browser.allow = {{"script", "ask"}, {"screenshot", "allowed"}};
  return c;
}

void LoadSaveRoundTrip(benchmark::State& state) {
  parvisel::test::TempDir tmp;
  // Declared after tmp, so it is destroyed first and the variable stops naming the directory
  // before tmp goes.
  parvisel::test::EnvGuard home("PARVISEL_HOME", tmp.path().string());
  // Untimed, this gives the first load a file to read; if it fails, the loop below runs no
  // iterations.
  if (!sample().save()) state.SkipWithError("first save failed");
  std::int64_t thread = 0;
  for (auto _ : state) {
    parvisel::Config c = parvisel::Config::load();
    // Counts 1, 2, 3 and on, so each save carries a thread_id different from the one just loaded.
    c.thread_id = ++thread;
    if (!c.save()) state.SkipWithError("save failed");
  }
}
BENCHMARK(LoadSaveRoundTrip)->Unit(benchmark::kMicrosecond);

// The same without the file system: text in, text out.
void TextRoundTrip(benchmark::State& state) {
  // Made once outside the loop, so an iteration times one parse and one serialization.
  const std::string text = parvisel::config::to_text(sample());
  for (auto _ : state) {
    auto c = parvisel::config::from_text(text);
    benchmark::DoNotOptimize(parvisel::config::to_text(*c));
  }
}
BENCHMARK(TextRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
