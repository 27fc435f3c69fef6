#pragma once
// The service search behind the find bar: one search of the open room for the query, on its own worker.
// Threading: start_search returns at once; the worker holds the shared service client and copies of the
// rest, sends its one answer (dropped when nobody listens any more) and then wakes the window.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/plane/plane.hpp"
#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

// The query the search was made for, and the messages the service found or its failure.
struct SearchAnswer {
  std::string query;
  Result<std::vector<plane::Msg>> outcome;
};

void search_job(chan::Sender<SearchAnswer> answer, Wake wake, std::shared_ptr<Plane> plane, std::string seat,
                std::int64_t room, std::string query);
chan::Receiver<SearchAnswer> start_search(Wake wake, std::shared_ptr<Plane> plane, std::string seat, std::int64_t room,
                                          std::string query);

}  // namespace parvisel::shell
