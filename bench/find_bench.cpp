// Find in a chat of 10000 messages through the root view, offscreen: the time from a key typed into the
// find bar to the painted frame with its hits, from Enter to the painted frame with the found row
// highlighted, and a pasted 10 KB query. Goal for each: under 16 ms (one frame at 60 Hz).
// Run: build/bench/bench_find_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "bench/open_desk.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/views/fonts.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::shell {
namespace {

constexpr std::size_t kMessages = 10000;
constexpr const char* kWord = "deployment";


std::string body(std::size_t i) {
  static const char* words[] = {"build",  "review", "branch", "tests",  "release", "deploy",
                                "config", "server", "folder", "script", "network", "output"};
  std::string text = "Message " + std::to_string(i) + ":";
  for (std::size_t w = 0; w < 14; ++w) text += std::string(" ") + words[(i * 7 + w * 5) % 12];
  // One message in fifty mentions the word typed, so the hits pass the 200 kept.
  if (i % 50 == 0) text += std::string(" before the ") + kWord + " of the new build";
  return text;
}

// A window with its Desk and a session whose open thread holds 10000 messages.
struct Chat10k {
  test::TempDir home;
  test::EnvGuard home_env{"PARVISEL_HOME", home.path().string()};
  test::FakeService service;
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<Desk> desk;

  Chat10k() {
    bench_application("find_bench");
    std::weak_ptr<Desk> weak;
    window = std::make_unique<ui::Window>([this] { return desk ? desk->render() : ui::div(); });
    window->resize(1100, 800);
    window->show();
    desk = open_desk(*window, service);
    Chat& chat = desk->session->app().chat;
    plane::Thread thread;
    thread.id = 5;
    chat.open(thread, "seat");
    for (std::size_t i = 1; i <= kMessages; ++i) {
      plane::Msg m;
      m.seq = static_cast<std::int64_t>(i);
      m.kind = i % 3 == 0 ? "person" : "instance";
      m.body = body(i);
      m.created_at = "2026-03-01T09:30:00Z";
      chat.push(chat::Item{chat::Item::Message{std::move(m)}});
    }
    chat.trim();
    desk->poll();
    paint();
    desk->open_find();
    paint();
  }
  ~Chat10k() {
    desk.reset();
    window.reset();
  }

  void paint() {
    window->frame_now();
    window->repaint();
  }
  QLineEdit* input() const { return desk->finding().bar()->input->widget(); }
};

template <class F>
double timed_ms(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration one key of the word; the input is emptied (untimed) when the word is complete.
void BM_KeyToFrame(benchmark::State& state) {
  Chat10k chat;
  const std::string word = kWord;
  std::size_t at = 0;
  double worst = 0;
  for (auto _ : state) {
    if (at == word.size()) {
      chat.input()->clear();
      chat.desk->find("");
      chat.paint();
      at = 0;
    }
    const double ms = timed_ms([&] {
      QTest::keyClick(chat.input(), word[at]);
      chat.paint();
    });
    ++at;
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["hits"] = static_cast<double>(chat.desk->finding().bar()->hits.size());
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_KeyToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// Enter steps to the next hit: the list scrolls to it and the frame draws it highlighted.
void BM_EnterToHighlightFrame(benchmark::State& state) {
  Chat10k chat;
  QTest::keyClicks(chat.input(), kWord);
  chat.paint();
  double worst = 0;
  for (auto _ : state) {
    const double ms = timed_ms([&] {
      QTest::keyClick(chat.input(), Qt::Key_Return);
      chat.paint();
    });
    if (!chat.desk->finding().highlight()) state.SkipWithError("no highlight");
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_EnterToHighlightFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// A pasted query of 10 KB and its frame: 5000 words of one letter (every message holds the letter), or
// one word of 10240 letters (no message is that long).
void BM_PastedLongQueryToFrame(benchmark::State& state) {
  Chat10k chat;
  std::string words;
  for (int i = 0; i < 5000; ++i) words += "e ";
  const QString query = QString::fromStdString(state.range(0) == 0 ? words : std::string(10240, 'e'));
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    chat.input()->clear();
    chat.desk->find("");
    chat.paint();
    state.ResumeTiming();
    const double ms = timed_ms([&] {
      chat.input()->insert(query);  // one edit, as a paste is
      chat.paint();
    });
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["hits"] = static_cast<double>(chat.desk->finding().bar()->hits.size());
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_PastedLongQueryToFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace parvisel::shell
