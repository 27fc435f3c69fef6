/*
 * Posts the owner's commands one after another and writes the outcome to the View. The loop sizes
 * the browser, then blocks on the channel; each command becomes a post, and its answer sets either
 * a notice or the driver.
 */
#include "core/cloud/session.hpp"

namespace parvisel::cloud {

namespace {

void take_driver(viewer::SharedView& view, const Json& answer) {
  auto driver = json::string_at(answer, "driver");
  // An answer without a driver leaves the one already shown.
  if (driver) view.update([&](viewer::View& v) { v.driver = viewer::shown(*driver); });
}

void take_answer(viewer::SharedView& view, const Result<Json>& answer) {
  if (!answer) {
    view.update([&](viewer::View& v) { v.notice = viewer::shown(answer.error()); });
    return;
  }
  const Json& ok = json::at_or_null(*answer, "ok");
  // Only an explicit false is a refusal; a missing "ok" or one of another type counts as success.
  if (ok.is_boolean() && !ok.get<bool>()) {
    const std::string why = json::string_at(*answer, "error").value_or("the browser said no");
    view.update([&](viewer::View& v) { v.notice = viewer::shown(why); });
    return;
  }
  take_driver(view, *answer);
}

}  // namespace

Status post_viewport(Link& link, std::uint32_t width, std::uint32_t height, viewer::SharedView& view, float scale) {
  // A Resize always yields a post, so the optional is read unchecked.
  auto post = request(viewer::Command::Resize{width, height, scale});
  auto answer = PARVISEL_TRY(link.agent_post(post->path, post->body));
  take_driver(view, answer);
  return {};
}

void control_loop(viewer::CommandReceiver& commands, Link& link, viewer::SharedView& view, std::uint32_t width,
                  std::uint32_t height, float scale, const std::atomic<bool>& stop) {
  // A session dropped before its first post has nothing to size.
  if (stop) return;
  // The next resize sizes it again; nothing is shown for a failed first one.
  (void)post_viewport(link, width, height, view, scale);
  for (;;) {
    auto command = commands.recv();
    // The flag is read after the wait, as it may have been raised while the thread was blocked.
    if (!command || command->is<viewer::Command::Stop>() || stop) return;
    auto post = request(*command);
    if (!post) continue;
    take_answer(view, link.agent_post(post->path, post->body));
  }
}

}  // namespace parvisel::cloud
