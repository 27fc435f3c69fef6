#include "core/session/reports.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "core/session/pool.hpp"

namespace parvisel::session {

struct ReportLane::State {
  std::shared_ptr<Link> link;
  Pool poster{1, std::chrono::seconds(2)};
  std::mutex mu;
  // The report waiting to be posted; a newer one takes its place.
  std::optional<std::pair<std::string, link::Report>> next;
  // A job of the poster is queued or posting, and will take `next` before it ends.
  bool draining = false;
};

namespace {

void drain(const std::shared_ptr<ReportLane::State>& s) {
  for (;;) {
    std::pair<std::string, link::Report> report;
    {
      std::lock_guard lock(s->mu);
      if (!s->next) {
        s->draining = false;
        return;
      }
      report = std::move(*s->next);
      s->next.reset();
    }
    s->link->report(report.first, report.second);
  }
}

}  // namespace

ReportLane::ReportLane(std::shared_ptr<Link> link) : state_(std::make_shared<State>()) {
  state_->link = std::move(link);
}

void ReportLane::send(std::string session, link::Report report) {
  {
    std::lock_guard lock(state_->mu);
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

}  // namespace parvisel::session
