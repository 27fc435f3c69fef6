#include "core/session/reports.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/session/pool.hpp"

namespace parvisel::session {

using Clock = ReportLane::Clock;

struct ReportLane::State {
  std::shared_ptr<Link> link;
  WaitUntil wait_until;
  Pool poster{1, std::chrono::seconds(2)};
  std::mutex mu;
  // The report waiting to be posted; a newer one takes its place.
  std::optional<std::pair<std::string, link::Report>> next;
  // A job of the poster is queued or posting, and will take `next` before it ends.
  bool draining = false;
  // The poster's post is under way; `posted` is told when it has ended.
  bool posting = false;
  std::condition_variable posted;
  // The goodbye follows: nothing more goes on the lane.
  bool closed = false;
  // When the last post began; none before the first.
  std::optional<Clock::time_point> last_post;
};

namespace {

// Every report carries all the waiting questions again, so an agent changing them quickly could make each
// change an upload of the whole state; changes within this gap of a post go together in the next one.
constexpr auto kReportGap = std::chrono::seconds(1);

void drain(const std::shared_ptr<ReportLane::State>& s) {
  std::unique_lock lock(s->mu);
  while (s->next) {
    if (s->last_post) {
      // Newer reports replace this one meanwhile; whichever waits at the end of the gap goes. A gap
      // already over is waited out at once, so the wait is asked for after every post alike.
      const auto due = *s->last_post + kReportGap;
      lock.unlock();
      s->wait_until(due);
      lock.lock();
      if (!s->next) break;  // the goodbye took it meanwhile
    }
    {
      std::pair<std::string, link::Report> report = std::move(*s->next);
      s->next.reset();
      s->last_post = Clock::now();
      s->posting = true;
      lock.unlock();
      s->link->report(report.first, report.second);
    }
    lock.lock();
    s->posting = false;
    s->posted.notify_all();
  }
  s->draining = false;
}

}  // namespace

ReportLane::ReportLane(std::shared_ptr<Link> link, WaitUntil wait_until) : state_(std::make_shared<State>()) {
  state_->link = std::move(link);
  state_->wait_until = wait_until ? std::move(wait_until)
                                  : [](Clock::time_point due) { std::this_thread::sleep_until(due); };
}

void ReportLane::send(std::string session, link::Report report) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->next.emplace(std::move(session), std::move(report));
    if (state_->draining) return;
    state_->draining = true;
  }
  if (state_->poster.post([s = state_] { drain(s); })) return;
  // No thread could start: this one is dropped, and the next change tries again.
  std::lock_guard lock(state_->mu);
  state_->draining = false;
  state_->next.reset();
}

void ReportLane::close() {
  std::unique_lock lock(state_->mu);
  state_->closed = true;
  state_->posted.wait(lock, [&] { return !state_->posting; });
  std::optional<std::pair<std::string, link::Report>> last = std::move(state_->next);
  state_->next.reset();
  lock.unlock();
  if (last) state_->link->report(last->first, last->second);
}

}  // namespace parvisel::session
