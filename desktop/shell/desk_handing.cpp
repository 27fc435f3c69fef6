// The Desk's side of handing files (their part keeps the copies and chips) and the sending of the
// composer's message.
#include <utility>

#include "core/util/text.hpp"
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

constexpr std::string_view kNotOpenYet =
    "Your message is kept: the conversation is not open yet. Send it again in a moment.";

}  // namespace

void Desk::hand_files(std::vector<std::string> paths) { handing_.hand({}, std::move(paths)); }

void Desk::hand_pasted(std::vector<PastedPicture> pictures, std::vector<std::string> files) {
  handing_.hand(std::move(pictures), std::move(files));
}

void Desk::remove_attachment(std::string path) { handing_.remove(path); }

bool Desk::submit(std::string text) {
  if (!session) return false;
  const std::string_view words = text::trim(text);
  if (words.empty() && handing_.attachments().empty()) return false;
  Chat& chat = session->app().chat;
  if (handing_.attachments().empty() && words.starts_with('/')) {
    // What names no command (a path typed first, say) stays in the composer beside the note.
    if (!chat.submit(words)) {
      redraw();
      return false;
    }
  } else {
    // A message with files is never read as a command, and one that cannot go yet stays in the composer.
    if (!chat.thread()) {
      notice = std::string(kNotOpenYet);
      redraw();
      return false;
    }
    chat.send(handed::message(text, handing_.take_attachments()));
    if (notice == kNotOpenYet) notice.reset();
  }
  if (scroller) scroller->scroll_to_end();
  redraw();
  return true;
}

void Desk::send_composer() {
  if (!composer) return;
  if (submit(composer->text())) ui::clear_input(*composer);
}

}  // namespace parvisel::shell
