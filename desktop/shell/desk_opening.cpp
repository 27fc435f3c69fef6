// The session's first thread while the service has not given it: said when slow, asked for again after a
// failure that could pass.
#include <algorithm>
#include <string>
#include <string_view>

#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

constexpr std::string_view kSlowNote = "the service has not answered in 10 s; the thread opens as soon as it does";

std::string again_note(std::chrono::seconds pause) {
  return "asking for the thread again in " + std::to_string(pause.count()) + " s";
}

}  // namespace

void Desk::watch_first_open() {
  if (!session || !session->first_open) return;
  FirstOpen& first = *session->first_open;
  Chat& chat = session->app().chat;
  // The opener's answer, or the owner's own /open or /new.
  if (chat.thread()) {
    session->first_open.reset();
    return;
  }
  const ui::Instant now = options_.clock();
  if (first.again_at) {
    if (now < *first.again_at) return;
    first.again_at.reset();
    first.asked = now;
    session->core.open_first(config.thread_id, std::nullopt);
    return;
  }
  if (!first.told_slow && now - first.asked >= FirstOpen::kSlowAfter) {
    first.told_slow = true;
    chat.note_str(kSlowNote);
  }
}

void Desk::first_open_failed(const Event::Failed& failed) {
  if (!session || !session->first_open || session->app().chat.thread()) return;
  // The line above says why; a refusal stays one however often it is asked.
  if (failed.refused) {
    session->first_open.reset();
    return;
  }
  FirstOpen& first = *session->first_open;
  first.again_at = options_.clock() + first.pause;
  session->app().chat.note(again_note(first.pause));
  first.pause = std::min(first.pause * 2, std::chrono::seconds(FirstOpen::kLongestPause));
}

}  // namespace parvisel::shell
