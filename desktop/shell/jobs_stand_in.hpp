#pragma once
// Until the connect and sign-in jobs land: their result types, so that the root view can be built and
// tested against them. Replaced by connect.hpp and signin_jobs.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/config.hpp"
#include "core/look/look.hpp"
#include "core/signin/signin.hpp"
#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

struct AgentRow {
  look::Look look;
  std::string state;
};

struct NotSignedIn {
  std::optional<std::string> message;
};
struct ChooseAgent {
  std::vector<AgentRow> rows;
  std::optional<std::string> message;
  bool has_pin = false;
  bool unlocked = false;
};
struct Connected {
  Config config;
  std::int64_t instance_id = 0;
};
using ConnectResult = std::variant<NotSignedIn, ChooseAgent, Connected>;

using SigninOutcome = Result<signin::Grant>;
struct SigningIn {
  chan::Receiver<SigninOutcome> outcome;
  std::string url;
};

}  // namespace parvisel::shell
