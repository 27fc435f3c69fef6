// One very long agent message through the root view, offscreen, in a chat of 200 short ones: the frame
// that first shows it, the frames after it, the frame that opens the settings panel, and the resident
// memory it leaves; each frame time also as a ratio to the same frame without the long message (goal:
// every frame within one frame at 60 Hz, 16 ms, and memory back within a few MB once it is out of view).
// Two shapes: 2 MB in lines of 80 bytes, and one 300 KB line without a break; each also opened with "Show all"
// and scrolled through to its end.
// Then one line of 2 MiB of U+0001, every character of it drawn as an escape of its own, and one of 8 MiB, as
// messages (goal: the frame that first shows each within 16 ms, whatever its size); the 2 MiB line also as the
// agent's question (its card and the title bar's status, then the question opened whole with "Show all"), and
// as the content of a file the agent writes (its approval card with the preview the broker holds, whose one
// line shows whole in the card's box); and the same 2 MiB in lines of 100, written to a file and its preview
// opened with "Show all"; the cards again with a plain line of 2 MiB. Goal: the frame that first shows each and
// every frame after it within one frame at 60 Hz, 16 ms, as for any short text.
// Run: build/bench/bench_long_message_bench
#include <QApplication>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/open_desk.hpp"
#include "core/tools/diff.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/views/fonts.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::shell {
namespace {

constexpr std::size_t kShortMessages = 200;


double resident_mb() {
  malloc_trim(0);  // what the process still holds, not what the allocator kept for later
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Window {
  test::TempDir home;
  test::EnvGuard home_env{"PARVISEL_HOME", home.path().string()};
  test::FakeService service;
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<Desk> desk;
  std::int64_t seq = 0;

  Window() {
    bench_application("long_message_bench");
    window = std::make_unique<ui::Window>([this] { return desk ? desk->render() : ui::div(); });
    window->resize(1040, 680);
    window->show();
    desk = open_desk(*window, service);
    plane::Thread thread;
    thread.id = 5;
    desk->session->app().chat.open(thread, "seat");
    for (std::size_t i = 0; i < kShortMessages; ++i) push("A short message, number " + std::to_string(i) + ".");
    for (int i = 0; i < 5; ++i) paint();
  }
  ~Window() {
    desk.reset();
    window.reset();
  }
  void push(std::string body) {
    plane::Msg m;
    m.seq = ++seq;
    m.kind = "instance";
    m.body = std::move(body);
    m.created_at = "2026-03-01T09:30:00Z";
    desk->session->app().chat.push(chat::Item{chat::Item::Message{std::move(m)}});
    desk->poll();
  }
  double paint() {
    const auto start = std::chrono::steady_clock::now();
    window->frame_now();
    window->repaint();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  double median_frame(int n = 15) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
      desk->redraw();
      v.push_back(paint());
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

struct Figures {
  double first = 0, steady = 0, settings = 0, mb_shown = 0, mb_after = 0;
  // Opened with "Show all": the frame that opens it, the slowest frame while its box is scrolled from
  // the top to the end a box's height at a time, and the memory held after that.
  double opened = 0, worst_scroll = 0, mb_scrolled = 0;
};

// Pushes the body as the newest message and measures the frames and the memory around it.
Figures measure(const std::string& body) {
  Window w;
  Figures f;
  const double before = resident_mb();
  w.push(body);
  f.first = w.paint();
  f.steady = w.median_frame();
  f.mb_shown = resident_mb() - before;
  w.desk->toggle_settings();
  f.settings = w.paint();
  w.median_frame(5);
  w.desk->toggle_settings();
  // Scrolled away from it: older messages only in view.
  w.desk->scroller->scroll_to(0);
  w.median_frame(5);
  f.mb_after = resident_mb() - before;

  w.desk->scroller->scroll_to_end();
  w.median_frame(3);
  w.desk->show_whole_message(w.seq, true);
  f.opened = w.paint();
  w.median_frame(3);
  if (auto open = w.desk->whole_bodies.find(w.seq); open != w.desk->whole_bodies.end()) {
    ui::ListState& box = *open->second->list;
    // A short body has no box: nothing lays it out.
    for (std::size_t step = 0; views::long_body(body) && !box.at_end() && step < 100000; ++step) {
      box.scroll_by(views::kWholeBodyBoxPx);
      f.worst_scroll = std::max(f.worst_scroll, w.paint());
    }
  }
  f.mb_scrolled = resident_mb() - before;
  return f;
}

// The agent's question and a file the agent asks to write, each holding the line: the frame that first shows
// its card and the frames after it; then a file of many such lines, and the frame that opens its whole
// preview and the frames after that.
struct CardFigures {
  double question_first = 0, question_steady = 0, question_opened = 0, question_opened_steady = 0;
  double write_first = 0, write_steady = 0;
  double opened = 0, opened_steady = 0;
};

void ask_to_write(Window& w, std::uint64_t serial, const std::string& content) {
  app::Pending write;
  write.id = "write-" + std::to_string(serial);
  write.serial = serial;
  write.tool = policy::Tool::Write;
  write.what = "write notes.txt in docs";
  write.root = "docs";
  write.preview = tools::diff("notes.txt", std::nullopt, content);  // as the broker holds it
  w.desk->session->app().queue.push_back(std::move(write));
  w.desk->redraw();
}

CardFigures measure_cards(const std::string& line, const std::string& lines) {
  CardFigures f;
  {
    Window w;
    w.desk->session->app().chat.on_event(Event::RoomStatus{5, "waiting", line, "run-1", "ask-1"});
    w.desk->redraw();
    f.question_first = w.paint();
    f.question_steady = w.median_frame(5);
    w.desk->show_whole_question(std::to_string(w.desk->session->app().chat.question()->serial), true);
    f.question_opened = w.paint();
    f.question_opened_steady = w.median_frame(5);
  }
  {
    Window w;
    ask_to_write(w, 1, line);
    f.write_first = w.paint();
    f.write_steady = w.median_frame(5);
  }
  Window w;
  ask_to_write(w, 2, lines);
  w.median_frame(3);
  w.desk->show_whole_preview("2", true);
  f.opened = w.paint();
  f.opened_steady = w.median_frame(5);
  return f;
}

void report_cards(const char* name, const CardFigures& f, const Figures& base) {
  std::printf("%-26s question: first frame %8.2f ms (x%7.1f), next frames %7.2f ms   goal: each under 16 ms\n", name,
              f.question_first, f.question_first / base.steady, f.question_steady);
  std::printf("%-26s question opened with \"Show all\": %7.2f ms, next frames %7.2f ms\n", "", f.question_opened,
              f.question_opened_steady);
  std::printf("%-26s write: first frame %8.2f ms (x%7.1f), next frames %7.2f ms\n", "", f.write_first,
              f.write_first / base.steady, f.write_steady);
  std::printf("%-26s in lines of 100, opened with \"Show all\": %7.2f ms, next frames %7.2f ms\n", "", f.opened,
              f.opened_steady);
}

void report(const char* name, const Figures& f, const Figures& base) {
  std::printf("%-26s first frame %8.2f ms (x%7.1f)  next frames %7.2f ms (x%5.2f)  settings %7.2f ms (x%5.2f)\n", name,
              f.first, f.first / base.first, f.steady, f.steady / base.steady, f.settings, f.settings / base.settings);
  std::printf("%-26s memory held: %7.1f MB while shown, %7.1f MB once out of view\n", "", f.mb_shown, f.mb_after);
  std::printf("%-26s opened: %7.2f ms (x%5.2f), slowest frame scrolling through it %7.2f ms, %7.1f MB held after\n", "",
              f.opened, f.opened / base.steady, f.worst_scroll, f.mb_scrolled);
}

}  // namespace
}  // namespace parvisel::shell

int main() {
  using namespace parvisel::shell;
  std::string lines;
  for (int i = 0; lines.size() < 2'000'000; ++i) {
    lines += "line " + std::to_string(i) + ": the build printed its progress and went on with the next step ok\n";
  }
  std::string one_line;
  while (one_line.size() < 300'000) one_line += "abcdefghij0123456789";
  const Figures base = measure("One more short message.");
  report("short message", base, base);
  report("2 MB of 80-byte lines", measure(lines), base);
  report("300 KB, one line", measure(one_line), base);
  const std::string controls(std::size_t{2} << 20, '\x01');
  report("2 MiB of U+0001, one line", measure(controls), base);
  report("8 MiB of U+0001, one line", measure(std::string(std::size_t{8} << 20, '\x01')), base);
  std::string control_lines;
  while (control_lines.size() < controls.size()) control_lines += std::string(100, '\x01') + "\n";
  report_cards("2 MiB of U+0001", measure_cards(controls, control_lines), base);
  const std::string plain(controls.size(), 'x');
  std::string plain_lines;
  while (plain_lines.size() < plain.size()) plain_lines += std::string(100, 'x') + "\n";
  report_cards("2 MiB of x", measure_cards(plain, plain_lines), base);
  return 0;
}
