// The agent link on loopback: how many stream events per second become Events on the UI channel, and
// how long one event takes from its last byte on the wire to its Event on the channel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/link/link.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"

using namespace parvisel;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::StreamWriter;
using Clock = std::chrono::steady_clock;

namespace {

// A run passes only when this many calls plus the closing released event, 100001 in all, reach the
// channel.
constexpr int kEvents = 100000;

// The blank line at the end closes the event on the wire, so every returned string is one complete
// event that can be sent alone or joined to others.
std::string call_event(int i) {
  return "event: call\ndata: {\"id\":\"r" + std::to_string(i) +
         "\",\"tool\":\"read\",\"args\":{\"path\":\"docs/notes.txt\"},\"deadline_ms\":60000}\n\n";
}

// The whole stream, sent in large writes so the sender is never the bottleneck.
std::vector<std::string> stream_chunks() {
  // Starts with one empty chunk so that back() is valid on the first pass.
  std::vector<std::string> chunks(1);
  for (int i = 0; i < kEvents; ++i) {
    // The size is checked before appending, so a chunk passes 64 KiB by at most one event and no
    // event is split between two sends.
    if (chunks.back().size() > (64 << 10)) chunks.emplace_back();
    chunks.back() += call_event(i);
  }
  chunks.back() += "event: released\ndata: {}\n\n";
  return chunks;
}

// A plain integer from the steady clock, so one thread can store the moment in an atomic and
// another can subtract it.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void BM_StreamEventsToChannel(benchmark::State& state) {
  test::EnvGuard api("PARVISEL_API_BASE", std::nullopt);
  test::EnvGuard token("PARVISEL_TOKEN", std::nullopt);
  const auto chunks = stream_chunks();
  FakeService svc;
  svc.route("GET", "/desk/stream", [&chunks](const test::Seen&) {
    return Answer::events([&chunks](StreamWriter& w) {
      for (const auto& c : chunks)
        if (!w.send(c)) return;
    });
  });
  // Each iteration opens a new link and channel against the same service, so connecting is part of
  // the measured time.
  for (auto _ : state) {
    auto link = Link::create(svc.base(), "bench-key", 1);
    auto [tx, rx] = event_channel();
    std::size_t received = 0;
    // The channel is drained on a thread of its own because Link::run occupies this one. The loop
    // ends when recv yields nothing, which join below depends on.
    std::thread consumer([&received, rx = std::move(rx)]() mutable {
      while (auto e = rx.recv()) ++received;
    });
    Link::run(link, std::move(tx), "bench");
    consumer.join();
    // The count needs no atomic: it is read only after join.
    if (received != kEvents + 1) state.SkipWithError("events were lost");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_StreamEventsToChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

// One event at a time: the next goes out once the previous one has arrived on the channel.
void BM_LastByteToEvent(benchmark::State& state) {
  test::EnvGuard api("PARVISEL_API_BASE", std::nullopt);
  test::EnvGuard token("PARVISEL_TOKEN", std::nullopt);
  FakeService svc;
  std::atomic<long> arrived{0};
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> sent_at{0};
  svc.route("GET", "/desk/stream", [&](const test::Seen&) {
    return Answer::events([&](StreamWriter& w) {
      for (long i = 0;; ++i) {
        // Both i and arrived start at 0, so the first event leaves at once; event 1 then waits
        // until the receiver has counted event 0. Checking done as well keeps the writer from
        // waiting for an arrival that nobody will count.
        if (!w.wait_until([&](const auto&) { return arrived.load() == i || done.load(); })) return;
        if (done) {
          w.event("released", "{}");
          return;
        }
        // The text is built before the clock is read, which keeps its cost out of the figure. The
        // stamp has to be stored before the send, or the receiver could read the previous event's
        // moment.
        const std::string event = call_event(static_cast<int>(i));
        sent_at = now_ns();
        if (!w.send(event)) return;
      }
    });
  });
  auto link = Link::create(svc.base(), "bench-key", 1);
  auto [tx, rx] = event_channel();
  std::thread runner([link, tx = std::move(tx)]() mutable { Link::run(link, std::move(tx), "bench"); });
  std::vector<double> micros;
  for (auto _ : state) {
    auto e = rx.recv();
    // sent_at still belongs to this event, since the writer sends the next one only after arrived
    // is raised below.
    const std::int64_t ns = now_ns() - sent_at.load();
    if (!e || !e->is<Event::Call>()) {
      state.SkipWithError("the link ended early");
      break;
    }
    micros.push_back(static_cast<double>(ns) / 1000.0);
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    // Raised before the poke, so the woken writer finds its condition true.
    ++arrived;
    svc.poke();
  }
  // Set before the poke for the same reason; the writer then sends released and returns, and the
  // runner can be joined.
  done = true;
  svc.poke();
  runner.join();
  if (!micros.empty()) {
    // Only the middle element has to be in its sorted place, so a full sort is not needed.
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
  }
}
BENCHMARK(BM_LastByteToEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
