// The Desk's handing of files to the agent and the sending of the composer's message.
#include <algorithm>
#include <ctime>
#include <utility>

#include "core/util/text.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/shell/hand_job.hpp"
#include "desktop/shell/store.hpp"

namespace parvisel::shell {

namespace {

constexpr std::string_view NOT_OPEN_YET =
    "Your message is kept: the conversation is not open yet. Send it again in a moment.";
constexpr std::size_t NOTICE_REFUSALS = 3;  // refusals spelled out on the notice line; the rest are counted

bool is_handed(const Root& root) { return root.name == "handed"; }

std::string refusals_notice(const std::vector<std::string>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size() && i < NOTICE_REFUSALS; ++i) {
    if (i > 0) out += '\n';
    out += "not handed: " + errors[i];
  }
  if (errors.size() > NOTICE_REFUSALS) out += "\nand " + std::to_string(errors.size() - NOTICE_REFUSALS) + " more not handed";
  return out;
}

HandOrder order_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  (void)localtime_r(&now, &local);  // a zeroed time names the folder 1900-01-00 rather than failing the hand-over
  return order_at(local);
}

}  // namespace

void Desk::hand_files(std::vector<std::string> paths) { hand_pasted({}, std::move(paths)); }

void Desk::hand_pasted(std::vector<PastedPicture> pictures, std::vector<std::string> files) {
  if (pictures.empty() && files.empty()) return;
  HandOrder order = order_now();
  for (auto& picture : pictures) order.pictures.push_back({std::move(picture.extension), std::move(picture.bytes)});
  order.files.assign(files.begin(), files.end());
  hand_jobs.push_back({start_hand(std::move(order), wake_), handed_stops});
}

void Desk::take_hand_results() {
  // The oldest job first, so chips keep the order the owner handed the files in.
  while (!hand_jobs.empty()) {
    auto batch = hand_jobs.front().result.try_recv();
    if (!batch && !hand_jobs.front().result.disconnected()) return;
    const bool stopped_since = hand_jobs.front().handed_stops != handed_stops;
    hand_jobs.pop_front();
    if (!batch) continue;
    if (!batch->files.empty() && !stopped_since) share_handed();
    for (auto& file : batch->files) attachments.push_back(std::move(file));
    if (session) {
      for (const auto& error : batch->errors) session->app().chat.note("not handed: " + error);
    } else if (!batch->errors.empty()) {
      notice = refusals_notice(batch->errors);
    }
    redraw();
  }
}

// Handing files shares the handed-files folder again when the owner had stopped sharing it, and the
// running session reaches it at once: the files are for the agent to open now.
void Desk::share_handed() {
  (void)handed::ensure(config);  // the folder is made; the copy in memory names the root
  if (std::ranges::none_of(Config::load().roots, is_handed)) {
    (void)store_handed_root();  // kept for this session all the same; config.json is never forced
  }
  if (!session) return;
  App& app = session->app();
  if (std::ranges::any_of(app.roots, is_handed)) return;
  for (const Root& root : config.roots) {
    if (is_handed(root)) app.roots.push_back(root);
  }
  app.publish();
}

void Desk::remove_attachment(std::string path) {
  std::erase_if(attachments, [&](const handed::Handed& h) { return h.path == path; });
}

bool Desk::submit(std::string text) {
  if (!session) return false;
  const std::string_view words = text::trim(text);
  if (words.empty() && attachments.empty()) return false;
  Chat& chat = session->app().chat;
  if (attachments.empty() && words.starts_with('/')) {
    // What names no command (a path typed first, say) stays in the composer beside the note.
    if (!chat.submit(words)) {
      redraw();
      return false;
    }
  } else {
    // A message with files is never read as a command, and one that cannot go yet stays in the composer.
    if (!chat.thread()) {
      notice = std::string(NOT_OPEN_YET);
      redraw();
      return false;
    }
    chat.send(handed::message(text, std::exchange(attachments, {})));
    if (notice == NOT_OPEN_YET) notice.reset();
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
