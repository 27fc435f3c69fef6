// Traces of the broker's decisions: transcript notes, activity lines, log.jsonl, replies and reports.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/app/app.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace parvisel::app {

namespace {

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
}

bool same_report(const link::Report& a, const link::Report& b) {
  return a.paused == b.paused && a.browser == b.browser && a.asks == b.asks && a.roots == b.roots && a.page == b.page;
}

// Appends one whole line or nothing: a write cut short (a full disk) is taken back, so the log never
// holds half a line that would spoil the next.
void append_line(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == 0 || done == line.size()) return;
  // Measured only when needed: the part written is the file's last `done` bytes.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(done))
    (void)!::ftruncate(fd, st.st_size - static_cast<off_t>(done));  // best effort; the line is lost anyway
}

// A preview as the report tells it: whole while the previews' room in the report lasts, else the part that
// still fits and how much was left out; after the first cut, the later ones are told only by their size.
std::string report_detail(std::string_view preview, std::size_t& room) {
  const link::Fit fit = link::fitting_prefix(preview, room);
  if (fit.bytes == preview.size()) {
    room -= fit.written;
    return std::string(preview);
  }
  room = 0;
  return std::string(preview.substr(0, fit.bytes)) + (fit.bytes == 0 ? "" : "\n") +
         text::left_out_note(preview.size() - fit.bytes);
}

}  // namespace

std::string time_of_day(std::int64_t unix_seconds) {
  const std::int64_t s = std::max<std::int64_t>(unix_seconds, 0) % 86400;
  // Written digit by digit: every note and line carries one, and a formatted print costs more.
  std::string text = "00:00:00Z";
  for (const auto& [at, value] : {std::pair{0, s / 3600}, {3, s / 60 % 60}, {6, s % 60}}) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  }
  return text;
}

Mode root_mode(const std::vector<Root>& roots, const std::optional<std::string>& name) {
  if (!name) return Mode::Read;
  for (const Root& r : roots)
    if (r.name == *name) return r.mode.get();
  return Mode::Read;
}

void App::say(const std::string& text) {
  chat.desk_note(text);
  log_line(text);
}

void App::log_line(const std::string& text) {
  // Paths, commands, refs and names come from the agent: they must not start lines of their own.
  activity.push_back(time_of_day(unix_now()) + " " + chat::clean_line(text));
  ++activity_count;
  while (activity.size() > kActivityMax) activity.pop_front();
}

void App::log_activity(std::string_view tool, std::string_view what, std::string_view outcome, std::string_view by) {
  if (!log_path) return;
  Json line = Json::object();
  line.get_ref<Json::object_t&>().reserve(6);  // a line for every request: its members are placed once
  line["at"] = unix_now();
  // As the activity lines are: the file is read back by lines, by the switcher and by the owner. The
  // agent's name is the service's.
  line["agent"] = chat::clean_line(agent);
  line["tool"] = chat::clean_line(text::shown_name(tool));  // as the agent called it, of any size
  line["what"] = chat::clean_line(what);
  line["outcome"] = chat::clean_line(outcome);
  line["by"] = std::string(by);
  const int fd = log_file_.for_path(*log_path);
  if (fd < 0) return;  // the owner's record is best effort; the request goes on
  append_line(fd, json::dump(line) + "\n");
}

void App::reply(std::string_view id, Json body) {
  if (!session || !reply_fn) return;
  reply_fn(*session, std::string(id), std::move(body));
}

void App::refuse(std::string_view id, std::string_view tool, std::string_view what, std::string_view why,
                 std::string_view by) {
  say("✗ " + std::string(what) + ": " + std::string(why));
  log_activity(tool, what, "refused: " + std::string(why), by);
  reply(id, Json{{"ok", false}, {"denied", true}, {"error", std::string(why)}});
}

void App::fail(std::string_view id, std::string_view tool, std::string_view what, std::string_view why) {
  say("✗ " + std::string(what) + ": " + std::string(why));
  log_activity(tool, what, "failed: " + std::string(why), "check");
  reply(id, Json{{"ok", false}, {"error", std::string(why)}});
}

void App::publish() {
  if (!session) return;
  link::Report report;
  std::size_t room = kReportDetailsMax;
  for (const Pending& p : queue) report.asks.emplace_back(p.id, report_detail(p.preview, room));
  for (const Root& r : roots) report.roots.emplace_back(r.name, r.mode.word());
  if (browser.enabled && page) report.page = page;
  report.paused = policy.paused;
  report.browser = browser.enabled;
  if (last_report && same_report(*last_report, report)) return;
  if (reporter && *reporter) (*reporter)(*session, report);
  last_report = std::move(report);
}

}  // namespace parvisel::app
