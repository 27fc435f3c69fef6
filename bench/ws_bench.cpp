// The websocket's read of what has arrived, as the lent browser reads before each action: with nothing
// there and a time-out of 1 µs it returns at once. Goal: 100 such reads under 50 ms together (a read that
// waited would take a millisecond each at the least); the figure is the time of one read.
// Run: build/bench/bench_ws_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/util/ws.hpp"
#include "tests/support/ws_server.hpp"

namespace {

using namespace std::chrono_literals;

void BM_ReadOfWhatHasArrived(benchmark::State& state) {
  parvisel::test::WsServer server([](parvisel::test::WsServer::Peer& peer) {
    while (peer.read()) {
    }
  });
  auto socket = parvisel::ws::Socket::connect(server.url());
  if (!socket) return state.SkipWithError(socket.error().c_str());
  socket->set_read_timeout(1us);
  for (auto _ : state) {
    auto quiet = socket->read();
    if (!quiet || quiet->kind != parvisel::ws::Frame::Kind::Timeout) return state.SkipWithError("something arrived");
  }
  state.counters["goal_ms_per_100"] = 50;
}
BENCHMARK(BM_ReadOfWhatHasArrived)->Unit(benchmark::kMicrosecond)->Iterations(10000);

}  // namespace
