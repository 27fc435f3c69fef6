#pragma once
// What the root view starts outside the window's thread or writes to config.json, as calls it is handed:
// the application gives the shell's own jobs and writers (application_jobs), tests give their own.
// Threading: each job is started on the window's thread and returns without waiting on the network. The
// store_* writers and sign_out wait for config.json's lock: the Desk runs them on its saver's worker,
// never on the window's thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/browser/discovery.hpp"
#include "core/look/look.hpp"
#include "core/signin/signin.hpp"
#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "core/util/thread.hpp"
#include "desktop/shell/connect.hpp"
#include "desktop/shell/signin_jobs.hpp"
#include "desktop/shell/update_jobs.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

struct DeskJobs {
  // Starts the connect step; its one result arrives on the receiver, followed by a wake.
  std::function<chan::Receiver<ConnectResult>(Wake wake, bool dark)> connect;
  // Begins a sign-in in the system browser and starts waiting for it; the failure text when it cannot.
  std::function<Result<SigningIn>(Wake wake)> sign_in;
  // Keeps a finished sign-in; the owner's notice when config.json could not keep it.
  std::function<std::optional<std::string>(const signin::Grant& grant)> keep_signin;
  // Clears the stored tokens and revokes them on a worker; the owner's notice when they were not cleared.
  std::function<std::optional<std::string>()> sign_out;
  // The chosen agent's look from the service, sent only when the listing has it.
  std::function<chan::Receiver<look::Look>(std::string base, std::string key, Wake wake, std::int64_t instance,
                                           bool dark)>
      instances;
  // The PIN pad's jobs.
  std::function<chan::Receiver<Status>(std::string base, std::string key, std::string pin, Wake wake, bool choosing)>
      pin_unlock;
  std::function<chan::Receiver<ConnectResult>(std::string base, std::string key, Wake wake, bool dark)> pin_lock;
  std::function<Status(std::int64_t instance, std::string_view name)> store_agent;
  std::function<Status()> store_agent_cleared;
  // The window's and the look's writers (run by the Desk's saver).
  std::function<Status(std::array<float, 4> bounds)> store_window;
  std::function<Status(float zoom)> store_zoom;
  std::function<Status(bool bubbles)> store_layout;
  std::function<Status(std::string_view theme)> store_theme;
  // The self-update's jobs (each sends one state, then wakes) and the running program's file, whose
  // application folder the installation replaces.
  std::function<chan::Receiver<UpdateState>(bool manual, Wake wake)> update_check;
  std::function<chan::Receiver<UpdateState>(update::Release release, std::filesystem::path bundle, Wake wake)>
      update_install;
  std::function<std::optional<std::filesystem::path>()> running_program;
  // The settings panel's writers (run by the Desk's saver) and the browsers it offers (a scan of the disk:
  // run off the window).
  std::function<Status(const std::filesystem::path& folder, std::optional<std::string>& refusal)> store_share;
  std::function<Status(std::string_view share)> store_unshare;
  std::function<Status(std::string_view share, config::Mode mode)> store_folder_mode;
  std::function<Status(std::string_view path)> store_browser_path;
  std::function<Status(std::uint32_t seconds)> store_point_secs;
  std::function<Status(bool enabled)> store_browser_enabled;
  std::function<Status(std::string_view capability, config::Level level)> store_browser_allow;
  std::function<std::vector<browser::Installed>()> installed_browsers;
};

// The shell's own jobs and writers.
DeskJobs application_jobs();

// Calls that do nothing and answer at once (tests fill in what they use).
DeskJobs idle_jobs();

}  // namespace parvisel::shell
