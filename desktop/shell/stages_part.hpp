#pragma once
// The session's screens, the Desk's part: which screen the window shows (connecting, the sign-in, a
// sign-in under way, the agent picker, or the desk), the moves between them (the connect step's and the
// sign-in's results, the owner's choice of agent, a switch, a sign-out), and the chosen agent's look.
// The open session stays on the Desk, which the part asks to open or end one.
// Threading: made, used and released on the window's thread with its Desk; the connect step, the sign-in
// wait, the agent's look and the config.json writes of a choice, a switch and a sign-out run on workers
// and answer through the Desk's pending jobs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/config.hpp"
#include "core/look/look.hpp"
#include "core/util/channel.hpp"
#include "desktop/shell/connect.hpp"
#include "desktop/shell/desk_jobs.hpp"
#include "desktop/shell/pending_jobs.hpp"
#include "desktop/shell/config_saver.hpp"
#include "desktop/shell/ports.hpp"
#include "desktop/shell/signin_jobs.hpp"
#include "desktop/shell/wake.hpp"
#include "desktop/views/agent_picker.hpp"
#include "desktop/views/signin_screens.hpp"

namespace parvisel::shell {

// The screen the window shows.
namespace stage {
struct Ready {};  // signed in with an agent chosen; the session is open
struct Connecting {
  Job job;  // the connect step's one result, or the write it waits for
};
struct SignedOut {};
struct SigningIn {
  Job job;  // the sign-in's outcome
  std::string url;
};
struct ChoosingAgent {
  std::vector<AgentRow> rows;
  bool has_pin = false;
  bool unlocked = false;
};
}  // namespace stage
using DeskStage =
    std::variant<stage::Ready, stage::Connecting, stage::SignedOut, stage::SigningIn, stage::ChoosingAgent>;

// What the window draws in place of the desk.
struct ConnectingScreen {};
using StageScreen = std::variant<ConnectingScreen, views::SignInModel, views::SigningInModel, views::AgentPickerModel>;

class Stages {
 public:
  // What the part uses of its Desk; every reference outlives the part.
  struct Ports {
    Config& config;                       // the Desk's copy of config.json
    std::optional<std::string>& notice;   // the window's notice line
    const DeskJobs& jobs;
    PendingJobs& pending;
    const Wake& wake;
    WindowSaves& saves;
    Opener* opener;                                      // none: no page opens
    std::function<void(const std::string&)> copy_text;  // none: nothing is copied
    std::function<bool()> dark;                          // the palette's, for the agents' pictures
    std::function<void()> redraw;
    std::function<void()> connect;        // the Desk's: the session ends, then begin_connect
    std::function<void()> end_session;
    std::function<void(Config&)> settle_config;  // settings not in config.json yet, over a copy just read
    std::function<void(std::int64_t instance)> open_session;  // from the config just read
  };
  explicit Stages(Ports ports) : ports_(std::move(ports)) {}

  // The connect step (stage Connecting), the notice cleared. The Desk has ended any session.
  void begin_connect();
  // Waits on a connect step's one result (stage Connecting).
  void await_connect(chan::Receiver<ConnectResult> results);
  // Waits on a sign-in begun in the system browser (stage SigningIn).
  void await_sign_in(SigningIn started);

  // The owner's moves.
  void sign_in();
  void copy_sign_in_link(const std::string& page_address);
  void reopen_sign_in_page(const std::string& page_address) const;
  void cancel_sign_in();
  // The choice is in config.json before the connect step reads it; a pick while one is being kept is
  // not taken.
  void choose_agent(std::int64_t instance_id, const std::string& name);
  void switch_agent();
  // The tokens are cleared before the session ends, and so before anything that can wait on the network.
  void sign_out();

  // The quit's wait, at most `limit`, for the writes still running: a sign-out's clearing lands before
  // the quit's goodbye.
  void finish_writes(std::chrono::milliseconds limit);

  // The desk with its session is shown (once the Desk has one open).
  bool ready() const { return std::holds_alternative<stage::Ready>(stage_); }
  // What the window draws in place of the desk; none when ready.
  std::optional<StageScreen> screen() const;
  const look::Look& agent_look() const { return agent_look_; }
  // What tests read.
  const DeskStage& stage() const { return stage_; }
  bool link_copied() const { return link_copied_; }

 private:
  friend struct StagesProbe;  // tests put the window on each screen
  void take_connect_result(std::optional<ConnectResult> result);
  void take_signin_result(std::optional<SigninOutcome> outcome);
  void look_up(std::int64_t instance);
  void signin_kept(std::optional<std::string> problem);
  void choice_kept(std::optional<Status> stored);
  void signed_out(std::optional<std::string> problem);
  // Runs the writer on the Desk's config saver, in turn with every other write; its outcome arrives on the
  // receiver. Noted for finish_writes.
  template <class T>
  chan::Receiver<T> write(std::function<T()> writer);

  Ports ports_;
  DeskStage stage_ = stage::Ready{};
  bool link_copied_ = false;
  look::Look agent_look_;
  std::optional<Job> look_job_;     // the agent's look from the service
  std::optional<Job> keeping_;      // the agent choice while config.json takes it
  std::optional<Job> signing_out_;  // the sign-out's write while it runs
  std::vector<std::shared_future<void>> writes_;  // each ready once its write has ended
};

}  // namespace parvisel::shell
