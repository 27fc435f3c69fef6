/*
 * The list request and the archive download share this agent and its timeouts; a function-local
 * static builds it on first use.
 */
#include "core/update/agent.hpp"

#include "core/update/update.hpp"

namespace parvisel::update {

const http::Agent& release_agent() {
  using namespace std::chrono_literals;
  static const http::Agent agent(http::Limits{.connect = 10s, .overall = 600s});
  return agent;
}

http::Headers release_headers() { return {{"user-agent", "Parvisel/" + std::string(kVersion)}}; }

}  // namespace parvisel::update
