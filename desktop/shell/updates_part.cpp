// The self-update: the owner's and the automatic check, the installation, the taking of a job's state,
// and what the update area shows of it.
#include "desktop/shell/updates_part.hpp"

#include <cstdlib>
#include <utility>

#include "core/util/text.hpp"

namespace parvisel::shell {

namespace {

// Set to any text, an empty one included; bytes that are no text leave the check on.
bool automatic_check_off() {
  const char* value = std::getenv(kNoUpdateCheckVariable);
  return value != nullptr && text::valid_utf8(value);
}

bool busy(const UpdateState& state) {
  return std::holds_alternative<update_state::Checking>(state) ||
         std::holds_alternative<update_state::Installing>(state);
}

}  // namespace

void Updates::check(bool manual) {
  if (busy(state_) || !ports_.jobs.update_check) return;
  if (manual) state_ = update_state::Checking{};
  last_check_ = ports_.clock();
  // The new job replaces the old one, so the state of a check already running is dropped.
  job_ = ports_.pending.await(ports_.jobs.update_check(manual, ports_.wake),
                              [this](std::optional<UpdateState> state) { take(std::move(state)); });
  ports_.redraw();
}

void Updates::install() {
  const auto* found = std::get_if<update_state::Release>(&state_);
  if (!found) return;
  update::Release release = found->release;
  const auto program = ports_.jobs.running_program ? ports_.jobs.running_program() : std::nullopt;
  const auto bundle = program ? installed_bundle(*program) : std::nullopt;
  if (bundle && ports_.jobs.update_install) {
    state_ = update_state::Installing{downloading_text(release.version)};
    job_ = ports_.pending.await(ports_.jobs.update_install(std::move(release), *bundle, ports_.wake),
                                [this](std::optional<UpdateState> state) { take(std::move(state)); });
  } else {
    if (ports_.opener) (void)ports_.opener->open(release.page);  // the notice offers the page again
    state_ = update_state::Failed{std::string(kNotInstalled), std::move(release.page)};
  }
  ports_.redraw();
}

void Updates::take(std::optional<UpdateState> state) {
  job_.reset();
  if (!state) {
    // A job that ended without its state must not hold every later check back.
    if (busy(state_)) state_ = update_state::Idle{};
    ports_.redraw();
    return;
  }
  state_ = std::move(*state);
  ports_.redraw();
  const auto* installing = std::get_if<update_state::Installing>(&state_);
  if (installing && installing->text == kUpdateRestarting) {
    quitting_ = true;
    ports_.quit();
  }
}

void Updates::poll() {
  const bool due = !last_check_ || ports_.clock() - *last_check_ > kUpdateCheckEvery;
  if (!job_ && due && !automatic_check_off()) check(false);
}

views::UpdateShown Updates::shown() const {
  using Kind = views::UpdateShown::Kind;
  views::UpdateShown out;
  if (std::holds_alternative<update_state::Checking>(state_)) {
    out.kind = Kind::Checking;
  } else if (std::holds_alternative<update_state::UpToDate>(state_)) {
    out.kind = Kind::UpToDate;
  } else if (const auto* found = std::get_if<update_state::Release>(&state_)) {
    out.kind = Kind::Available;
    out.version = found->release.version;
  } else if (const auto* installing = std::get_if<update_state::Installing>(&state_)) {
    out.kind = Kind::Installing;
    out.text = installing->text;
  } else if (const auto* failed = std::get_if<update_state::Failed>(&state_)) {
    out.kind = Kind::Notice;
    out.text = failed->text;
    out.page = failed->page;
  }
  return out;
}

}  // namespace parvisel::shell
