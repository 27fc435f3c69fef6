#pragma once
// The self-update as the window knows it (UpdateState), and the two jobs behind it: the check of the
// signed release list and the installation of a release found by it.
// Threading: start_* return at once; the job bodies block on the network and the disk on detached workers,
// send exactly one UpdateState on their own channel (dropped when its receiver was replaced), then wake.
// They touch nothing shared but that channel and the wake.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/update/update.hpp"
#include "core/util/channel.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

namespace update_state {
struct Idle {};
struct Checking {};  // a check the owner asked for runs
struct UpToDate {};  // the owner's check found nothing newer
struct Release {
  update::Release release;
};
struct Installing {
  std::string text;  // "Downloading {}…", or kUpdateRestarting once the new copy is in place
};
struct Failed {
  std::string text;
  std::string page;  // the release page; empty for a failed check
};
}  // namespace update_state
using UpdateState = std::variant<update_state::Idle, update_state::Checking, update_state::UpToDate,
                                 update_state::Release, update_state::Installing, update_state::Failed>;

inline constexpr std::string_view kUpdateRestarting = "restarting";
inline constexpr std::string_view kNotInstalled =
    "this copy is not an installed app; the new version opened in your browser";
// How often the poll checks on its own.
inline constexpr std::chrono::seconds kUpdateCheckEvery{21600};
// Set to any text, empty included: the poll never checks on its own (the owner's check still runs).
inline constexpr const char* kNoUpdateCheckVariable = "PARVISEL_NO_UPDATE_CHECK";

// "Downloading {}…"
std::string downloading_text(std::string_view version);

// The check against the running version with this release key (none: every release is refused). A
// failure reaches the owner only when the owner asked; otherwise it ends in Idle, as does nothing newer.
void update_check_job(bool manual, std::optional<update::PublicKey> key, chan::Sender<UpdateState> result, Wake wake);
// A new channel, update_check_job started on a detached thread with its sending end; the receiving end.
chan::Receiver<UpdateState> start_update_check(bool manual, Wake wake,
                                               std::optional<update::PublicKey> key = update::release_key());

// What starts the new copy once this process has gone.
using Relaunch = std::function<void(const std::filesystem::path& bundle)>;

// Download into the downloads folder, unpack and check there, swap in place of the installed application;
// after a swap the downloads folder goes and the relaunch is asked for, then "restarting" is sent. A failed
// step sends Failed with its text and the release page, and leaves the installed copy and the downloads
// folder as they were.
void update_install_job(update::Release release, std::filesystem::path bundle, std::filesystem::path downloads,
                        Relaunch relaunch, chan::Sender<UpdateState> result, Wake wake);
// The same for update_install_job, downloading into the configuration folder's "updates".
chan::Receiver<UpdateState> start_update_install(update::Release release, std::filesystem::path bundle, Wake wake,
                                                 Relaunch relaunch = update::relaunch);

// The running program's own file; none when the system does not say.
std::optional<std::filesystem::path> running_program();
// The installed application folder the program runs from: only when the program is that folder's own
// program, so a build under some folder whose name ends in ".app" is never taken for an installation.
std::optional<std::filesystem::path> installed_bundle(const std::filesystem::path& program);

}  // namespace parvisel::shell
