// Transfers run on the broker's thread: a fetch piece, a received piece and a whole save of the largest
// file the cloud may send show how long that thread is held.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/transfer/transfer.hpp"
#include "core/util/base64.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using parvisel::Root;
namespace transfer = parvisel::transfer;

struct Share {
  parvisel::test::TempDir dir;
  parvisel::test::EnvGuard settings{"PARVISEL_HOME", (dir / "settings").string()};
  std::vector<Root> roots;
  std::string piece = parvisel::base64::encode(std::string(transfer::kFetchPiece, 'p'));

  Share() {
    dir.write("work/big.bin", std::string(transfer::kFetchPiece * 3, 'b'));
    roots = {{"work", (dir / "work").string(), "ask"}};
  }
};

Share& share() {
  static Share s;
  return s;
}

void BM_FetchPiece(benchmark::State& state) {
  Share& s = share();
  for (auto _ : state) {
    auto r = transfer::fetch(s.roots, "work", "big.bin", transfer::kFetchPiece);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(transfer::kFetchPiece));
}
BENCHMARK(BM_FetchPiece)->Unit(benchmark::kMillisecond);

void BM_ReceivePiece(benchmark::State& state) {
  Share& s = share();
  for (auto _ : state) {
    auto r = transfer::receive("bench", 0, s.piece);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(transfer::kFetchPiece));
}
BENCHMARK(BM_ReceivePiece)->Unit(benchmark::kMillisecond);

// Prepare and apply of a 64 MiB transfer: two digests and one copy.
void BM_SaveLargest(benchmark::State& state) {
  Share& s = share();
  const auto part = transfer::part_path("largest").value();
  for (auto _ : state) {
    state.PauseTiming();
    if (!transfer::receive("largest", 0, "")) state.SkipWithError("no part file");
    if (::truncate(part.c_str(), static_cast<off_t>(transfer::kReceiveMax)) != 0) state.SkipWithError("truncate");
    auto sum = transfer::sha256_hex(part).value_or("");
    state.ResumeTiming();
    auto prepared = transfer::prepare_save(s.roots, "work", "largest.bin", "largest", sum, false, true);
    if (!prepared)
      state.SkipWithError(prepared.error().c_str());
    else if (auto saved = transfer::apply_save(s.roots, "work", "largest.bin", false, prepared->save); !saved)
      state.SkipWithError(saved.error().c_str());
  }
}
BENCHMARK(BM_SaveLargest)->Unit(benchmark::kMillisecond)->Iterations(3);

// Apply of a small save eight folders down, where the walk to the folder weighs most.
void BM_ApplySmallSaveEightDown(benchmark::State& state) {
  Share& s = share();
  const std::string path = "a/b/c/d/e/f/g/h/small.bin";
  s.dir.write("work/" + path, "x");
  const auto part = transfer::part_path("small").value();
  if (!transfer::receive("small", 0, parvisel::base64::encode("small"))) state.SkipWithError("receive");
  auto prepared = transfer::prepare_save(s.roots, "work", path, "small", transfer::sha256_hex(part).value_or(""), false,
                                         true);
  if (!prepared) return state.SkipWithError(prepared.error().c_str());
  // The save removes the part file: it is linked back under a second name between runs.
  const auto keep = part.string() + ".keep";
  if (::rename(part.c_str(), keep.c_str()) != 0) return state.SkipWithError("keep");
  for (auto _ : state) {
    state.PauseTiming();
    const bool back = ::link(keep.c_str(), part.c_str()) == 0;
    state.ResumeTiming();
    if (!back) {
      state.SkipWithError("link back");
      break;
    }
    if (auto saved = transfer::apply_save(s.roots, "work", path, false, prepared->save); !saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
  }
  ::unlink(keep.c_str());
}
BENCHMARK(BM_ApplySmallSaveEightDown)->Unit(benchmark::kMicrosecond);

}  // namespace
