// What the page sends the live view: answers (only the title's is read), navigation, loads and
// screencast frames.
#include "core/util/base64.hpp"
#include "core/viewer/session.hpp"

namespace parvisel::viewer {

namespace {

double dimension(const Json& metadata, std::string_view key) {
  const Json& v = json::at_or_null(metadata, key);
  return v.is_number() ? v.get<double>() : 0.0;
}

void on_frame(Session& s, const Json& params) {
  // Acknowledged before anything else, so the browser renders the next frame meanwhile; a failed send
  // shows as a lost socket on the next read.
  (void)s.call("Page.screencastFrameAck", Json{{"sessionId", json::at_or_null(params, "sessionId")}});
  const Json& data = json::at_or_null(params, "data");
  auto bytes = base64::decode(data.is_string() ? std::string_view(data.get_ref<const std::string&>()) : "");
  if (!bytes) return;
  const std::uint64_t seq = ++s.frames;
  s.view.update([&](View& v) { v.frames = seq; });
  const Json& metadata = json::at_or_null(params, "metadata");
  Frame frame{std::move(*bytes), dimension(metadata, "deviceWidth"), dimension(metadata, "deviceHeight"), seq};
  if (s.on_frame) s.on_frame(std::move(frame));
}

}  // namespace

void handle_message(Session& s, std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return;
  const Json& message = *parsed;
  const std::string method = json::text_at(message, "method");
  const Json& params = json::at_or_null(message, "params");
  if (method.empty()) {
    // Of the answers only the title's carries a string value.
    const Json& value = json::at_or_null(json::at_or_null(json::at_or_null(message, "result"), "result"), "value");
    if (value.is_string()) s.view.update([&](View& v) { v.title = shown(value.get_ref<const std::string&>()); });
  } else if (method == "Page.frameNavigated") {
    const Json& frame = json::at_or_null(params, "frame");
    if (!json::at_or_null(frame, "parentId").is_null()) return;  // a child frame
    if (auto url = json::string_at(frame, "url")) s.view.update([&](View& v) { v.url = shown(*url); });
  } else if (method == "Page.loadEventFired" || method == "Page.domContentEventFired") {
    (void)s.call("Runtime.evaluate", Json{{"expression", "document.title"}});  // a lost socket shows on the next read
  } else if (method == "Page.screencastFrame") {
    on_frame(s, params);
  }
}

}  // namespace parvisel::viewer
