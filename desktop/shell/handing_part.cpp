// Handing files: the copies into the handed-files folder, their chips, and the folder shared again.
#include "desktop/shell/handing_part.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

#include "desktop/shell/desk.hpp"
#include "desktop/shell/hand_job.hpp"
#include "desktop/shell/store.hpp"

namespace parvisel::shell {

namespace {

constexpr std::size_t kNoticeRefusals = 3;  // refusals spelled out on the notice line; the rest are counted

bool is_handed(const Root& root) { return root.name == "handed"; }

std::string refusals_notice(const std::vector<std::string>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size() && i < kNoticeRefusals; ++i) {
    if (i > 0) out += '\n';
    out += "not handed: " + errors[i];
  }
  if (errors.size() > kNoticeRefusals)
    out += "\nand " + std::to_string(errors.size() - kNoticeRefusals) + " more not handed";
  return out;
}

HandOrder order_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  (void)localtime_r(&now, &local);  // a zeroed time names the folder 1900-01-00 rather than failing the hand-over
  return order_at(local);
}

}  // namespace

void Handing::hand(std::vector<PastedPicture> pictures, std::vector<std::string> files) {
  if (pictures.empty() && files.empty()) return;
  HandOrder order = order_now();
  for (auto& picture : pictures) order.pictures.push_back({std::move(picture.extension), std::move(picture.bytes)});
  order.files.assign(files.begin(), files.end());
  jobs_.push_back({start_hand(std::move(order), ports_.wake), handed_stops_});
}

void Handing::poll() {
  // The oldest job first, so chips keep the order the owner handed the files in.
  while (!jobs_.empty()) {
    auto batch = jobs_.front().result.try_recv();
    if (!batch && !jobs_.front().result.disconnected()) return;
    const bool stopped_since = jobs_.front().handed_stops != handed_stops_;
    jobs_.pop_front();
    if (!batch) continue;
    if (!batch->files.empty() && !stopped_since) share_handed();
    for (auto& file : batch->files) attachments_.push_back(std::move(file));
    if (ports_.session) {
      for (const auto& error : batch->errors) ports_.session->app().chat.note("not handed: " + error);
    } else if (!batch->errors.empty()) {
      ports_.notice = refusals_notice(batch->errors);
    }
    ports_.redraw();
  }
}

// Handing files shares the handed-files folder again when the owner had stopped sharing it, and the
// running session reaches it at once: the files are for the agent to open now.
void Handing::share_handed() {
  if (ports_.shared_again) ports_.shared_again();
  (void)handed::ensure(ports_.config);  // the folder is made; the copy in memory names the root
  // Kept for this session all the same; config.json is never forced.
  ports_.saves.post("handed-root", [] {
    if (std::ranges::any_of(Config::load().roots, is_handed)) return Status{};
    return store_handed_root();
  });
  if (!ports_.session) return;
  App& app = ports_.session->app();
  if (std::ranges::any_of(app.roots, is_handed)) return;
  for (const Root& root : ports_.config.roots) {
    if (is_handed(root)) app.roots.push_back(root);
  }
  app.publish();
}

void Handing::remove(const std::string& path) {
  std::erase_if(attachments_, [&](const handed::Handed& h) { return h.path == path; });
}

}  // namespace parvisel::shell
