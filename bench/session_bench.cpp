// The road of one request through a started session on loopback, from the call's last byte at the
// service to the reply's arrival there; and find in a chat of 10000 messages, per query, with the
// memory that chat holds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "core/find/find.hpp"
#include "core/session/session.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace parvisel;
using Clock = std::chrono::steady_clock;
using test::Answer;
using test::FakeService;
using test::StreamWriter;

// Takes a copy because nth_element reorders its input. An even count gives the upper of the two
// middle values: 4, 1, 3, 2 gives 3. No samples give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The benchmark's thread plays the window and drives the session through poll_until, while the
// service's two routes pace the calls and stamp the times. The loop only waits for replies; the
// median comes from those stamps.
void BM_RoadOfOneRead(benchmark::State& state) {
  test::TempDir dir;
  test::EnvGuard home("PARVISEL_HOME", (dir / "settings").string());
  test::EnvGuard api("PARVISEL_API_BASE", std::nullopt);
  test::EnvGuard token("PARVISEL_TOKEN", std::nullopt);
  dir.write("share/page.txt", std::string(4096, 'x'));
  FakeService svc(FakeService::Delivery::AtOnce);

  // The service sends call i once the reply to call i - 1 has arrived; both moments are taken there.
  std::mutex mu;
  // Both maps are keyed by call number and guarded by mu, as the two routes and the final tally
  // touch them.
  std::map<long, Clock::time_point> sent, arrived;
  std::atomic<long> answered{0};
  std::atomic<bool> done{false};
  svc.route("GET", "/desk/stream", [&](const test::Seen&) {
    return Answer::events([&](StreamWriter& w) {
      // The hello goes first because the benchmark waits for the session to appear before it
      // counts replies.
      if (!w.event("hello", R"({"session":"s1"})")) return;
      for (long i = 0;; ++i) {
        // With answered at 0, call 0 follows the hello at once; call 1 waits for the first reply
        // to be counted. Setting done ends the stream.
        if (!w.wait_until([&](const auto&) { return answered.load() == i || done.load(); }) || done) return;
        const std::string call = R"({"id":"r)" + std::to_string(i) +
                                 R"(","tool":"read","args":{"root":"docs","path":"page.txt"}})";
        if (!w.event("call", call)) return;
        // The moment is taken once the write has returned, so building and writing the call stay
        // outside the measured road.
        std::lock_guard lock(mu);
        sent[i] = Clock::now();
      }
    });
  });
  svc.route("POST", "/desk/reply", [&](const test::Seen& r) {
    // Read before the body is parsed and the lock taken, so neither adds to the measured time.
    const auto at = Clock::now();
    const std::string id = json::text_at(r.json(), "id");
    // Ids of the calls are the letter r and the call number, so r12 is stored under 12. A reply
    // with another id is acknowledged but not counted.
    if (id.starts_with("r")) {
      {
        std::lock_guard lock(mu);
        arrived[std::stol(id.substr(1))] = at;
      }
      // Counted after the arrival is stored and before the poke, so the woken stream sees the new
      // count and sends the next call.
      ++answered;
      svc.poke();
    }
    return Answer::json(Json{{"ok", true}});
  });

  // The calls name the root docs, which this configuration maps to the share folder holding
  // page.txt.
  Config config;
  config.key = "bench";
  config.id_base = svc.base();
  config.name = "studio";
  config.roots = {{"docs", (dir / "share").string(), "all"}};
  session::Session s = session::start(config, 1, true, false);
  // The window's poll, without its 250 ms pause: events as they come.
  auto poll_until = [&](const std::function<bool()>& pred) {
    // Ten seconds bound each wait, so a lost reply ends the benchmark with an error instead of
    // hanging it.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!pred() && Clock::now() < end) {
      // An event ends the wait early; without one, publish and perform still run after about a
      // millisecond, so work that no event announces moves on too.
      if (auto e = s.receiver->recv_for(std::chrono::milliseconds(1))) s.app->on_event(std::move(*e));
      s.app->publish();
      s.perform();
    }
    // Asked once more, so a condition met during the last pass still counts as success.
    return pred();
  };
  // After this error the timing loop runs no iterations, but the shutdown below it still happens.
  if (!poll_until([&] { return s.app->session.has_value(); })) state.SkipWithError("no hello");

  // The number of replies already waited for: the first iteration needs answered to reach 1, the
  // next 2.
  long i = 0;
  for (auto _ : state) {
    if (!poll_until([&] { return answered.load() > i; })) {
      state.SkipWithError("no reply");
      break;
    }
    ++i;
  }
  // Frees the stream from its wait for a further reply; the flag must be set before the poke.
  done = true;
  svc.poke();
  std::vector<double> micros;
  {
    // The routes may still be running, so the maps are read under the lock. An arrival without a
    // recorded send is left out.
    std::lock_guard lock(mu);
    for (const auto& [n, at] : arrived)
      if (auto it = sent.find(n); it != sent.end())
        micros.push_back(std::chrono::duration<double, std::micro>(at - it->second).count());
  }
  state.counters["median_us"] = median(micros);
  s.end();
}
BENCHMARK(BM_RoadOfOneRead)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second field of statm counts resident pages; with pages of 4096 bytes each counts as 4 KiB.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Messages of 40 to 600 bytes from a vocabulary with some accented and curly-quoted words.
std::string sentence(std::mt19937& rng) {
  static const std::vector<std::string> words = {
      "the",      "report", "budget", "quarterly", "meeting", "café",        "naïve",    "résumé", "don’t",
      "it’s",     "folder", "please", "check",     "numbers", "spreadsheet", "invoice",  "Zürich", "travel",
      "deadline", "draft",  "review", "agent",     "file",    "summary",     "tomorrow", "Friday", "update",
      "version",  "2024",   "annual", "tax",       "receipt", "señor",       "Ærø",      "straße", "photos",
      "backup",   "notes",  "ideas",  "project",   "client",  "email",       "reply"};
  // Both bounds are inclusive, hence the size less one for the word index.
  std::uniform_int_distribution<std::size_t> length(40, 600), pick(0, words.size() - 1);
  const std::size_t want = length(rng);
  std::string out;
  // The length is counted in bytes, so accented words weigh more than their letters, and the last
  // word may carry the text a little past the target.
  while (out.size() < want) {
    // About one gap in nine ends a sentence and starts a new line.
    if (!out.empty()) out += rng() % 9 == 0 ? ".\n" : " ";
    out += words[pick(rng)];
  }
  return out;
}

void BM_FindInTenThousandMessages(benchmark::State& state) {
  // Taken before the chat exists, so the difference from the later reading covers what building it
  // added.
  const long before = resident_kib();
  auto chat = std::make_unique<Chat>("Kim");
  // The fixed seed repeats the same messages from run to run, which keeps timings and hit counts
  // comparable.
  std::mt19937 rng(7);
  for (std::int64_t seq = 1; seq <= 10000; ++seq) {
    plane::Msg m;
    m.seq = seq;
    m.kind = seq % 2 ? "instance" : "person";
    m.body = sentence(rng);
    m.created_at = "2025-01-02T03:04:05Z";
    chat->push(chat::Item{chat::Item::Message{std::move(m)}});
  }
  (void)chat->take_changes();
  const long after = resident_kib();
  // Several queries leave out the case, accents or apostrophes of the vocabulary, such as Cafe for
  // café and dont for don’t; others have several words, a single letter, or a text the vocabulary
  // does not contain.
  const std::vector<std::string> queries = {
      "report", "Cafe", "dont tax", "quarterly budget review", "zurich friday", "nothing-like-this", "ae", "r"};
  std::vector<double> micros, whole;  // whole: queries that match nothing, so every message is read
  std::size_t q = 0, hits = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The queries take turns, so 400 iterations run each of the eight 50 times.
    auto found = find::search(chat->items(), queries[q++ % queries.size()], 200);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    hits += found.size();
    // The time just recorded is also kept apart, since a search without hits cannot stop early.
    if (found.empty()) whole.push_back(micros.back());
    benchmark::DoNotOptimize(found);
  }
  state.counters["median_ms"] = median(micros) / 1000.0;
  state.counters["no_match_median_ms"] = median(whole) / 1000.0;
  state.counters["chat_rss_mib"] = static_cast<double>(after - before) / 1024.0;
  // A total over all iterations, not a figure per query.
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FindInTenThousandMessages)->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace
