#include "core/app/app.hpp"

#include "core/transfer/incoming.hpp"

namespace parvisel::app {

App::App(std::string agent_name, std::string machine_name, std::vector<Root> shared, ReplyFn reply,
         std::optional<std::filesystem::path> log)
    : chat(agent_name),
      agent(std::move(agent_name)),
      machine(std::move(machine_name)),
      roots(std::move(shared)),
      log_path(std::move(log)),
      reply_fn(std::move(reply)) {
  // Pieces of transfers abandoned in an earlier run would otherwise fill the disk unseen.
  transfer::remove_stale_parts();
}

App::~App() { shutdown(); }

}  // namespace parvisel::app
