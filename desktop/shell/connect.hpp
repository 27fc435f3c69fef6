#pragma once
// The connect step: on a worker, from config.json and the service, decide between the sign-in screen,
// the agent picker and the desk; and the agents' looks for the picker and the title bar.
// Threading: connect_plane, agent_looks and the job bodies block on the network and run on workers;
// start_connect and start_instances return at once. Each job sends its one result on its own channel,
// then calls its wake; a job whose receiver is gone finishes and drops its result.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/config.hpp"
#include "core/look/look.hpp"
#include "core/util/channel.hpp"
#include "core/util/json.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

// One row of the agent picker.
struct AgentRow {
  look::Look look;
  std::string state;  // the instance's "state" when it is a string, else empty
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
  Config config;  // loaded after every network step, so the session starts from what is stored now
  std::int64_t instance_id = 0;
};
using ConnectResult = std::variant<NotSignedIn, ChooseAgent, Connected>;

inline constexpr std::string_view kSigninEnded = "Your sign-in on this computer has ended. Sign in again.";

// The folder of cached agent pictures: the configuration folder's cache/faces.
std::filesystem::path faces_dir();

// The picker's rows, in the service's order; avatars are kept in faces_dir.
std::vector<AgentRow> agent_looks(const std::vector<Json>& instances, bool dark);

ConnectResult connect_plane(bool dark);

void connect_job(chan::Sender<ConnectResult> results, Wake wake, bool dark);
// A new channel, connect_job started on a detached thread with its sending end; the receiving end.
chan::Receiver<ConnectResult> start_connect(Wake wake, bool dark);

// The look of the instance with this id, sent only when the listing has it.
void instances_job(chan::Sender<look::Look> looks, std::string base, std::string key, Wake wake,
                   std::int64_t instance_id, bool dark);
chan::Receiver<look::Look> start_instances(std::string base, std::string key, Wake wake, std::int64_t instance_id,
                                           bool dark);

}  // namespace parvisel::shell
