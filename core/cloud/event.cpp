/*
 * Turns one named stream event into a change of the shared View. Notices and page states end
 * there; a picture is decoded, counted under the lock and returned as a frame carrying that count
 * as its number.
 */
#include "core/cloud/cloud.hpp"
#include "core/util/base64.hpp"

namespace parvisel::cloud {

using viewer::shown;

namespace {

double dimension(const Json& data, std::string_view key) {
  const Json& v = json::at_or_null(data, key);
  return v.is_number() ? v.get<double>() : 0.0;
}

}  // namespace

std::optional<viewer::Frame> apply(viewer::SharedView& view, std::string_view name, std::string_view data) {
  if (name != "notice" && name != "state" && name != "frame") return std::nullopt;
  auto parsed = json::parse_strict(data);
  // Data that does not parse becomes null, which has no picture string, so such a frame event is
  // dropped below.
  const Json fields = parsed ? std::move(*parsed) : Json();

  if (name == "notice") {
    view.update([&](viewer::View& v) { v.notice = shown(json::text_at(fields, "text")); });
    return std::nullopt;
  }
  if (name == "state") {
    view.update([&](viewer::View& v) {
      v.driver = shown(json::string_at(fields, "driver").value_or("agent"));
      v.url = shown(json::text_at(fields, "url"));
      v.title = shown(json::text_at(fields, "title"));
      v.problem.clear();
    });
    return std::nullopt;
  }
  // Decoded before the lock: a picture may be megabytes.
  const Json& picture = json::at_or_null(fields, "data");
  if (!picture.is_string()) return std::nullopt;
  auto bytes = base64::decode(picture.get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  viewer::Frame frame{std::move(*bytes), dimension(fields, "w"), dimension(fields, "h"), 0};
  // Number and count change in one locked step, so no two frames share a number; a picture that
  // failed to decode has already returned and leaves no gap.
  frame.seq = view.update([](viewer::View& v) {
    v.problem.clear();
    return ++v.frames;
  });
  return frame;
}

}  // namespace parvisel::cloud
