// The jobs and writers the application's root view uses.
#include "desktop/shell/desk_jobs.hpp"

#include <utility>

namespace parvisel::shell {

DeskJobs application_jobs() {
  DeskJobs jobs;
  // Until the connect step is built in: the sign-in screen.
  jobs.connect = [](Wake wake, bool) {
    auto [tx, rx] = chan::channel<ConnectResult>();
    (void)tx.send(NotSignedIn{});
    if (wake) wake();
    return std::move(rx);
  };
  return jobs;
}

DeskJobs idle_jobs() { return {}; }

}  // namespace parvisel::shell
