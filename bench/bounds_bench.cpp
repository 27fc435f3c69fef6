// What an agent that floods this computer can make grow, and how long it can hold the window's thread:
// 1 MiB writes waiting for the owner; status reports to a service whose report posts take 20 ms, with the
// replies beside them; the reports of a stream of calls and withdrawals over a long queue; one "until you
// quit" answer over a long queue; an 8 MiB request id sent twice; and the transcript under a million
// requests.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/session/session.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace parvisel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double resident_mib() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Folder {
  test::TempDir dir;
  test::EnvGuard home{"PARVISEL_HOME", (dir / "settings").string()};
  test::EnvGuard api{"PARVISEL_API_BASE", std::nullopt};
  test::EnvGuard token{"PARVISEL_TOKEN", std::nullopt};
  std::vector<Root> roots(std::string_view mode) const {
    return {{"docs", (dir / "share").string(), parvisel::config::StoredMode::from_word(mode)}};
  }
  // A signed-in session's settings against the service, with the folder shared in ask mode.
  Config session_config(const test::FakeService& svc) const {
    Config config;
    config.key = "bench";
    config.id_base = svc.base();
    config.name = "studio";
    config.roots = roots("ask");
    return config;
  }
};

// A broker answering nowhere, as in a session, with workers' events handed back by the caller.
std::unique_ptr<App> broker(const Folder& f, const std::string& mode, std::optional<EventReceiver>* events) {
  auto app = std::make_unique<App>(
      "Kim", "studio", f.roots(mode), [](const std::string&, const std::string&, const Json&) {}, std::nullopt);
  if (events) {
    auto [tx, rx] = event_channel();
    app->sender = std::move(tx);
    *events = std::move(rx);
  }
  app->on_event(Event::Hello{"s1"});
  return app;
}

// 300 writes of 1 MiB each to a folder that asks: what the waiting questions hold, and the report.
void WaitingWritesOfOneMiB(benchmark::State& state) {
  Folder f;
  f.dir.write("share/keep.txt", "k");
  const std::string content(1 << 20, 'w');
  for (auto _ : state) {
    const double before = resident_mib();
    auto app = broker(f, "ask", nullptr);
    std::size_t refused = 0;
    app->reply_fn = [&](const std::string&, const std::string&, const Json& body) {
      refused += json::find(body, "denied") != nullptr;
    };
    const auto start = Clock::now();
    for (int i = 0; i < 300; ++i) {
      app->on_event(Event::Call{
          "w" + std::to_string(i), "write",
          Json{{"root", "docs"}, {"path", "new" + std::to_string(i) + ".txt"}, {"content", content}}, 900000});
      app->publish();
    }
    state.counters["ms_per_request"] = ms_since(start) / 300;
    state.counters["waiting"] = static_cast<double>(app->queue.size());
    state.counters["refused"] = static_cast<double>(refused);
    std::size_t report = 0;
    for (const auto& [id, preview] : app->last_report->asks) report += id.size() + preview.size();
    state.counters["report_mib"] = static_cast<double>(report) / (1 << 20);
    state.counters["held_mib"] = resident_mib() - before;
  }
}
BENCHMARK(WaitingWritesOfOneMiB)->Iterations(1)->Unit(benchmark::kMillisecond);

// 3000 small writes to a folder that asks, through a started session, while the service takes 20 ms per
// report: the memory held meanwhile (the reports waiting to go; the service's own record of the posts
// counts too), and the time a reply sent now and then takes to reach the service.
void ReportsToASlowService(benchmark::State& state) {
  Folder f;
  f.dir.write("share/keep.txt", "k");
  test::FakeService svc(test::FakeService::Delivery::AtOnce);
  std::atomic<int> reports{0};
  std::mutex mu;
  std::map<std::string, Clock::time_point> arrived;
  svc.route("POST", "/desk/reply", [&](const test::Seen& r) {
    const Json body = r.json();
    if (body.contains("report")) {
      std::this_thread::sleep_for(20ms);
      ++reports;
    } else {
      std::lock_guard lock(mu);
      arrived[json::text_at(body, "id")] = Clock::now();
    }
    return test::Answer::json(Json{{"ok", true}});
  });
  const Config config = f.session_config(svc);
  const std::string content(64, 'p');
  for (auto _ : state) {
    const double before = resident_mib();
    session::Session s = session::start(config, 1, false, false);
    s.app->on_event(Event::Hello{"s1"});
    std::map<std::string, Clock::time_point> sent;
    double peak = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 3000; ++i) {
      const std::string id = "w" + std::to_string(i);
      if (i >= 1000 && i % 100 == 99) sent[id] = Clock::now();  // refused by then, so answered at once
      const auto lines = s.app->activity_count;
      s.app->on_event(Event::Call{
          id, "write", Json{{"root", "docs"}, {"path", "n" + std::to_string(i) + ".txt"}, {"content", content}},
          900000});
      s.app->publish();
      if (i % 500 == 0) peak = std::max(peak, resident_mib() - before);
      // Not turned away at once: the change is made ready on a worker, and its event comes back as the
      // window's poll would take it.
      if (s.app->activity_count != lines) continue;
      if (auto e = s.receiver->recv_for(5s)) {
        s.app->on_event(std::move(*e));
        s.app->publish();
      }
    }
    state.counters["ms_per_request"] = ms_since(start) / 3000;
    state.counters["waiting"] = static_cast<double>(s.app->queue.size());
    // One more reply, sent while the reports are still going.
    sent["probe"] = Clock::now();
    s.app->reply("probe", Json{{"ok", true}});
    // The refusals are replies: each timed one must arrive without waiting behind the reports.
    const auto until = Clock::now() + 120s;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (std::all_of(sent.begin(), sent.end(), [&](const auto& e) { return arrived.contains(e.first); }) ||
            Clock::now() > until)
          break;
      }
      peak = std::max(peak, resident_mib() - before);
      std::this_thread::sleep_for(50ms);
    }
    double worst = 0;
    std::size_t timed = 0;
    {
      std::lock_guard lock(mu);
      for (const auto& [id, at] : sent) {
        auto it = arrived.find(id);
        if (it == arrived.end()) continue;
        ++timed;
        worst = std::max(worst, std::chrono::duration<double, std::milli>(it->second - at).count());
      }
    }
    state.counters["replies_timed"] = static_cast<double>(timed);
    state.counters["slowest_reply_ms"] = worst;
    state.counters["peak_mib"] = peak;
    state.counters["reports_posted"] = reports.load();
    s.end();
  }
}
BENCHMARK(ReportsToASlowService)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 199 questions waiting, each with an id of 256 bytes and a preview of 4000, then 99 calls each withdrawn
// at once, one pair every 40 ms: what the reports of that stream upload (goal: after the first, at most one
// report a second, so "reports" stays within "goal_reports_at_most"; the last state always arrives).
void ReportsOfAStreamOfChanges(benchmark::State& state) {
  Folder f;
  f.dir.write("share/keep.txt", "k");
  test::FakeService svc(test::FakeService::Delivery::AtOnce);
  std::atomic<bool> counting{false};
  std::atomic<std::size_t> reports{0}, bytes{0}, last_asks{0};
  std::atomic<Clock::time_point> last_at{};
  svc.route("POST", "/desk/reply", [&](const test::Seen& r) {
    const Json body = r.json();
    if (body.contains("report") && counting) {
      ++reports;
      bytes += r.body.size();
      last_asks = json::at_or_null(body, "asks").size();
      last_at = Clock::now();
    }
    return test::Answer::json(Json{{"ok", true}});
  });
  const Config config = f.session_config(svc);
  for (auto _ : state) {
    session::Session s = session::start(config, 1, false, false);
    s.app->on_event(Event::Hello{"s1"});
    // The window's poll, until the broker holds `waiting` questions.
    auto pump = [&](std::size_t waiting) {
      while (s.app->queue.size() != waiting)
        if (auto e = s.receiver->recv_for(5s)) {
          s.app->on_event(std::move(*e));
          s.app->publish();
        } else {
          return;
        }
    };
    for (int i = 0; i < 199; ++i) {
      std::string id = "w" + std::to_string(i);
      id.resize(256, 'i');
      s.app->on_event(Event::Call{
          id, "write",
          Json{{"root", "docs"}, {"path", "n" + std::to_string(i) + ".txt"}, {"content", std::string(4000, 'p')}},
          900000});
      s.app->publish();
    }
    pump(199);
    std::this_thread::sleep_for(2s);  // the reports of the setup are not counted
    counting = true;
    const auto start = Clock::now();
    for (int i = 0; i < 99; ++i) {
      const std::string id = "c" + std::to_string(i);
      s.app->on_event(Event::Call{id, "read", Json{{"root", "docs"}, {"path", "keep.txt"}}, 900000});
      s.app->publish();
      pump(200);
      s.app->on_event(Event::Cancel{id});
      s.app->publish();
      std::this_thread::sleep_for(40ms);
    }
    // Until the lane has been quiet for two seconds; the time is counted to the last report.
    for (std::size_t seen = reports.load();; seen = reports.load()) {
      std::this_thread::sleep_for(2s);
      if (reports.load() == seen) break;
    }
    const double seconds = std::chrono::duration<double>(last_at.load() - start).count();
    state.counters["seconds"] = seconds;
    state.counters["reports"] = static_cast<double>(reports.load());
    state.counters["goal_reports_at_most"] = 2 + seconds;
    state.counters["uploaded_mib"] = static_cast<double>(bytes.load()) / (1 << 20);
    state.counters["last_asks"] = static_cast<double>(last_asks.load());
    s.end();
  }
}
BENCHMARK(ReportsOfAStreamOfChanges)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 reads of a 256 KiB file waiting; the owner answers the first "until you quit": the longest the
// window's thread is held by one turn, and the time until all have run.
void UntilQuitOverALongQueue(benchmark::State& state) {
  Folder f;
  f.dir.write("share/big.txt", std::string(256 << 10, 'r'));
  for (auto _ : state) {
    std::optional<EventReceiver> events;
    auto app = broker(f, "ask", &events);
    std::size_t replies = 0;
    app->reply_fn = [&](const std::string&, const std::string&, const Json&) { ++replies; };
    for (int i = 0; i < 200; ++i)
      app->on_event(Event::Call{"r" + std::to_string(i), "read", Json{{"root", "docs"}, {"path", "big.txt"}}, 900000});
    const auto start = Clock::now();
    auto turn = Clock::now();
    app->answer("r0", app::Choice::UntilQuit);
    double longest = ms_since(turn);
    std::size_t turns = 1;
    for (;;) {
      turn = Clock::now();
      const bool more = app->run_released();
      longest = std::max(longest, ms_since(turn));
      ++turns;
      if (!more) break;
    }
    while (replies < 200)
      if (auto e = events->recv_for(1s))
        app->on_event(std::move(*e));
      else
        break;
    state.counters["longest_turn_ms"] = longest;
    state.counters["turns"] = static_cast<double>(turns);
    state.counters["all_done_ms"] = ms_since(start);
    state.counters["replies"] = static_cast<double>(replies);
  }
}
BENCHMARK(UntilQuitOverALongQueue)->Iterations(1)->Unit(benchmark::kMillisecond);

// An 8 MiB request id sent twice: the longest transcript and activity line it leaves.
void HugeIdSentTwice(benchmark::State& state) {
  Folder f;
  f.dir.write("share/a.txt", "a");
  const std::string id(8 << 20, 'i');
  for (auto _ : state) {
    auto app = broker(f, "ask", nullptr);
    const auto start = Clock::now();
    app->on_event(Event::Call{id, "read", Json{{"root", "docs"}, {"path", "a.txt"}}, 900000});
    app->on_event(Event::Call{id, "read", Json{{"root", "docs"}, {"path", "a.txt"}}, 900000});
    state.counters["ms"] = ms_since(start);
    std::size_t note = 0, activity = 0;
    for (const chat::Item& item : app->chat.items())
      if (const auto* n = item.as<chat::Item::Notes>())
        for (const auto& line : n->lines) note = std::max(note, line.size());
    for (const auto& line : app->activity) activity = std::max(activity, line.size());
    state.counters["longest_note_bytes"] = static_cast<double>(note);
    state.counters["longest_activity_bytes"] = static_cast<double>(activity);
  }
}
BENCHMARK(HugeIdSentTwice)->Iterations(1)->Unit(benchmark::kMillisecond);

// A million reads of a small file in a folder shared with all rights, each leaving one desk note: the
// memory the transcript holds after 100k, 300k and 1M of them (the activity list keeps 500 lines).
void AMillionRequests(benchmark::State& state) {
  Folder f;
  f.dir.write("share/a.txt", "a");
  for (auto _ : state) {
    const double before = resident_mib();
    auto app = broker(f, "all", nullptr);
    const auto start = Clock::now();
    for (int i = 1; i <= 1000000; ++i) {
      app->on_event(Event::Call{"r" + std::to_string(i), "read", Json{{"root", "docs"}, {"path", "a.txt"}}, 900000});
      if (i == 100000) state.counters["mib_at_100k"] = resident_mib() - before;
      if (i == 300000) state.counters["mib_at_300k"] = resident_mib() - before;
    }
    state.counters["mib_at_1m"] = resident_mib() - before;
    state.counters["us_per_request"] = ms_since(start) * 1000 / 1e6;
    std::size_t lines = 0;
    for (const chat::Item& item : app->chat.items())
      if (const auto* n = item.as<chat::Item::Notes>()) lines += n->lines.size();
    state.counters["note_lines_held"] = static_cast<double>(lines);
    state.counters["items"] = static_cast<double>(app->chat.items().size());
  }
}
BENCHMARK(AMillionRequests)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
