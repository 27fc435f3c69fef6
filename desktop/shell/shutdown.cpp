// Ending a session and quitting.
#include <utility>

#include "core/util/thread.hpp"
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

void Goodbyes::post(std::shared_ptr<Link> link, std::shared_ptr<Plane> plane,
                    std::shared_ptr<session::ReportLane> reports, std::string session_id) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  // The worker holds the link and the count; a goodbye that never ends holds neither the window nor the
  // process (the thread is detached and the process may end under it).
  start_detached([state = state_, link = std::move(link), plane = std::move(plane), reports = std::move(reports),
                  id = std::move(session_id)] {
    if (reports) reports->close();
    link->bye(id);
    link->stop();
    if (plane) plane->set_stopped();
    {
      std::lock_guard lock(state->mutex);
      --state->running;
    }
    state->done.notify_all();
  });
}

bool Goodbyes::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->done.wait_for(lock, limit, [this] { return state_->running == 0; });
}

void Desk::end_session() {
  // The panel never shows or drives the cloud browser of a session that ended.
  panel.forget_link();
  if (!session) return;
  OpenSession open = std::move(*session);
  session.reset();
  App& app = *open.core.app;
  // Commands the owner approved never outlive the session they were approved in.
  app.stop_running(kSessionEnded, "owner");
  const std::optional<std::string> link_session = app.session;
  if (link_session && open.core.link) {
    // It posts the report still waiting first, and stops both after the goodbye.
    goodbyes_->post(open.core.link, open.core.plane, open.core.reports, *link_session);
  } else {
    if (open.core.link) open.core.link->stop();
    if (open.core.plane) open.core.plane->set_stopped();
  }
  approval_guard->cleared();
  question_guard->cleared();
  whole_preview.reset();
  first_lines.reset();
  whole_question.reset();
  reactions_.close();
  finding_.forget();
  // The broker, the transcript and the relay go here; later sends find nobody listening.
}

void Desk::shutdown() {
  owner_thread_.check();
  if (shut_down_) return;
  shut_down_ = true;
  // A new copy may start while this one says goodbye.
  if (on_shutdown) on_shutdown();
  stages_.finish_writes(kGoodbyeWait);
  end_session();
  lending_.end();
  (void)goodbyes_->wait(kGoodbyeWait);  // a goodbye that does not end in time is left behind
}

}  // namespace parvisel::shell
