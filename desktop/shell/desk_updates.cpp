// The root view's side of the self-update: the owner's and the automatic check, the installation, the
// poll's taking of a job's state, what the update area shows of it, and the page its notice opens.
#include <cstdlib>
#include <utility>

#include "core/util/text.hpp"
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

// Set to any text, an empty one included; bytes that are no text leave the check on.
bool automatic_check_off() {
  const char* value = std::getenv(NO_UPDATE_CHECK_VARIABLE);
  return value != nullptr && text::valid_utf8(value);
}

bool busy(const UpdateState& state) {
  return std::holds_alternative<update_state::Checking>(state) ||
         std::holds_alternative<update_state::Installing>(state);
}

}  // namespace

void Desk::check_updates(bool manual) {
  if (busy(update_state) || !options_.jobs.update_check) return;
  if (manual) update_state = update_state::Checking{};
  last_update_check = options_.clock();
  // The new job replaces the old one, so the state of a check already running is dropped.
  update_job = jobs_.await(options_.jobs.update_check(manual, wake_),
                           [this](std::optional<UpdateState> state) { take_update(std::move(state)); });
  redraw();
}

void Desk::install_update() {
  const auto* found = std::get_if<update_state::Release>(&update_state);
  if (!found) return;
  update::Release release = found->release;
  const auto program = options_.jobs.running_program ? options_.jobs.running_program() : std::nullopt;
  const auto bundle = program ? installed_bundle(*program) : std::nullopt;
  if (bundle && options_.jobs.update_install) {
    update_state = update_state::Installing{downloading_text(release.version)};
    update_job = jobs_.await(options_.jobs.update_install(std::move(release), *bundle, wake_),
                             [this](std::optional<UpdateState> state) { take_update(std::move(state)); });
  } else {
    if (options_.opener) (void)options_.opener->open(release.page);  // the notice offers the page again
    update_state = update_state::Failed{std::string(NOT_INSTALLED), std::move(release.page)};
  }
  redraw();
}

void Desk::open_page(std::string address) {
  if (options_.opener) (void)options_.opener->open(address);  // the notice stays, so it can be tried again
}

void Desk::take_update(std::optional<UpdateState> state) {
  update_job.reset();
  if (!state) {
    // A job that ended without its state must not hold every later check back.
    if (busy(update_state)) update_state = update_state::Idle{};
    redraw();
    return;
  }
  update_state = std::move(*state);
  redraw();
  const auto* installing = std::get_if<update_state::Installing>(&update_state);
  if (installing && installing->text == UPDATE_RESTARTING) {
    quitting_for_update_ = true;
    quit();
  }
}

void Desk::poll_updates() {
  const bool due = !last_update_check || options_.clock() - *last_update_check > UPDATE_CHECK_EVERY;
  if (!update_job && due && !automatic_check_off()) check_updates(false);
}

views::UpdateShown Desk::update_shown() const {
  using Kind = views::UpdateShown::Kind;
  views::UpdateShown shown;
  if (std::holds_alternative<update_state::Checking>(update_state)) {
    shown.kind = Kind::Checking;
  } else if (std::holds_alternative<update_state::UpToDate>(update_state)) {
    shown.kind = Kind::UpToDate;
  } else if (const auto* found = std::get_if<update_state::Release>(&update_state)) {
    shown.kind = Kind::Available;
    shown.version = found->release.version;
  } else if (const auto* installing = std::get_if<update_state::Installing>(&update_state)) {
    shown.kind = Kind::Installing;
    shown.text = installing->text;
  } else if (const auto* failed = std::get_if<update_state::Failed>(&update_state)) {
    shown.kind = Kind::Notice;
    shown.text = failed->text;
    shown.page = failed->page;
  }
  return shown;
}

}  // namespace parvisel::shell
