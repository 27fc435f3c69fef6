// The find bar's service search.
#include "desktop/shell/find_jobs.hpp"

#include <utility>

#include "core/util/thread.hpp"

namespace parvisel::shell {

// A worker's entry: it owns copies of what it was given.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void search_job(chan::Sender<SearchAnswer> answer, Wake wake, std::shared_ptr<Plane> plane, std::string seat,
                std::int64_t room, std::string query) {
  auto found = plane->search(seat, room, query, 0);  // no "before" bound: the newest page of matches
  SearchAnswer out{std::move(query), std::vector<plane::Msg>{}};
  if (found) {
    out.outcome = std::move(found->messages);
  } else {
    out.outcome = fail(found.error());
  }
  (void)answer.send(std::move(out));  // dropped when the query changed or the bar closed meanwhile
  if (wake) wake();
}

chan::Receiver<SearchAnswer> start_search(Wake wake, std::shared_ptr<Plane> plane, std::string seat, std::int64_t room,
                                          std::string query) {
  auto [tx, rx] = chan::channel<SearchAnswer>();
  start_detached(search_job, std::move(tx), std::move(wake), std::move(plane), std::move(seat), room, std::move(query));
  return std::move(rx);
}

}  // namespace parvisel::shell
