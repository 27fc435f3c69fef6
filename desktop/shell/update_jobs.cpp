// The self-update's check and installation jobs.
#include "desktop/shell/update_jobs.hpp"

#include <system_error>
#include <utility>

#include "core/config/config.hpp"
#include "core/platform/installer.hpp"
#include "core/platform/system.hpp"
#include "core/util/thread.hpp"
#include "desktop/build_version.hpp"

namespace parvisel::shell {

namespace stdfs = std::filesystem;

std::string downloading_text(std::string_view version) { return "Downloading " + std::string(version) + "…"; }

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void update_check_job(bool manual, std::optional<update::PublicKey> key, chan::Sender<UpdateState> result, Wake wake) {
  // The result has three cases: an error, a value holding no release, and a release. The error is
  // tested first because *found may be read only when the check succeeded.
  auto found = update::check(APP_VERSION, key);
  UpdateState state = update_state::Idle{};
  if (!found) {
    if (manual) state = update_state::Failed{std::move(found.error()), {}};
  } else if (*found) {
    // A release is passed on whether or not the check was manual, so an automatic check can offer
    // one too.
    state = update_state::Release{std::move(**found)};
  } else if (manual) {
    state = update_state::UpToDate{};
  }
  (void)result.send(std::move(state));  // dropped when a newer job replaced this one
  // The state is sent before the wake, so that the poll it triggers finds something to take. An
  // empty Wake is skipped, since calling an empty std::function throws.
  if (wake) wake();
}

chan::Receiver<UpdateState> start_update_check(bool manual, Wake wake, std::optional<update::PublicKey> key) {
  auto [tx, rx] = chan::channel<UpdateState>();
  start_detached(update_check_job, manual, key, std::move(tx), std::move(wake));
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(rx);
}

namespace {

// Runs the steps in order on the worker and turns the first error into the returned state. The
// swap comes after the download and the check, so a failure in either returns before swap_in is
// called on the bundle.
UpdateState install(const update::Release& release, const stdfs::path& bundle, const stdfs::path& downloads,
                    const Relaunch& relaunch) {
  auto failed = [&](std::string text) { return update_state::Failed{std::move(text), release.page}; };
  auto archive = update::download(release, downloads);
  if (!archive) return failed(std::move(archive.error()));
  auto unpacked = update::unpack_and_check(*archive, downloads, release.version);
  if (!unpacked) return failed(std::move(unpacked.error()));
  if (auto swapped = update::swap_in(*unpacked, bundle); !swapped) return failed(std::move(swapped.error()));
  std::error_code ignored;
  // The error code keeps a failed deletion from throwing or from turning a finished swap into a
  // failure.
  stdfs::remove_all(downloads, ignored);  // the new copy runs without it
  // Must follow the swap, because the relaunch is given the path where the new copy now lies.
  if (relaunch) relaunch(bundle);
  // Updates::take compares this text with kUpdateRestarting and quits the application on a match;
  // with another text the old process would keep running.
  return update_state::Installing{std::string(kUpdateRestarting)};
}

}  // namespace

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void update_install_job(update::Release release, stdfs::path bundle, stdfs::path downloads, Relaunch relaunch,
                        chan::Sender<UpdateState> result, Wake wake) {
  // NOLINTEND(performance-unnecessary-value-param)
  (void)result.send(install(release, bundle, downloads, relaunch));  // dropped when the Desk has gone
  if (wake) wake();
}

chan::Receiver<UpdateState> start_update_install(update::Release release, stdfs::path bundle, Wake wake,
                                                 Relaunch relaunch) {
  auto [tx, rx] = chan::channel<UpdateState>();
  // The downloads folder is worked out here on the calling thread, before the worker starts; the
  // worker gets its own copy of the path.
  start_detached(update_install_job, std::move(release), std::move(bundle), config::dir() / "updates",
                 std::move(relaunch), std::move(tx), std::move(wake));
  return std::move(rx);
}

// An empty path becomes nullopt, which sends Updates::install to the release page instead of a
// swap.
std::optional<stdfs::path> running_program() {
  auto self = platform::running_program();
  if (self.empty()) return std::nullopt;
  return self;
}

std::optional<stdfs::path> installed_bundle(const stdfs::path& program) {
  auto bundle = update::bundle_of(program);
  if (!bundle) return std::nullopt;
  // Only the path text is compared: "X.app/./p" equals "X.app/p", but symbolic links are not
  // followed.
  if ((*bundle / platform::bundle_executable()).lexically_normal() != program.lexically_normal()) return std::nullopt;
  return bundle;
}

}  // namespace parvisel::shell
