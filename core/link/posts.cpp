// What this computer posts over its link besides the heartbeats, and the cloud browser's calls.
#include "core/link/link.hpp"

#include "core/plane/plane.hpp"
#include "core/util/text.hpp"

namespace parvisel::link {

// Walks the text one character at a time and stops at the first that does not fit. With room 4,
// the text a"é takes 1 byte for the letter and 2 for the escaped quote; é needs 2 more but 1 is
// left, so the result is 2 bytes, 3 written.
Fit fitting_prefix(std::string_view text, std::size_t room) {
  Fit fit;
  while (fit.bytes < text.size()) {
    std::size_t next = fit.bytes;
    std::size_t written = 3;  // U+FFFD for a byte that starts no character
    if (auto cp = text::next_code_point(text, next)) {
      if (*cp == '"' || *cp == '\\' || *cp == '\b' || *cp == '\f' || *cp == '\n' || *cp == '\r' || *cp == '\t')
        written = 2;
      else if (*cp < 0x20)
        written = 6;  // \u00XX
      else
        written = next - fit.bytes;
    } else {
      // Skips a single bad byte, so reading resumes at the very next one.
      next = fit.bytes + 1;
    }
    // fit.written never exceeds room, so the subtraction cannot wrap, and no sum can overflow.
    if (written > room - fit.written) break;
    fit.bytes = next;
    fit.written += written;
  }
  return fit;
}

Status Link::reply(std::string_view session, std::string_view request_id, Json result) {
  if (stopped()) return fail("this computer has stopped lending itself");
  if (result.is_null()) result = Json::object();
  if (!result.is_object()) return fail("a reply must be a JSON object");
  // Keys the result already has keep their place.
  result["session"] = std::string(session);
  // Both assignments replace values the result may already hold under these names, so the caller's
  // ids win.
  result["id"] = std::string(request_id);
  return post_reply(result);
}

void Link::report(std::string_view session, const Report& report) {
  Json asks = Json::array();
  for (const auto& [id, detail] : report.asks) asks.push_back(Json{{"id", id}, {"detail", detail}});
  Json roots = Json::array();
  for (const auto& [name, mode] : report.roots) roots.push_back(Json{{"name", name}, {"mode", mode}});
  // Without a lent page the key is still sent, as null.
  Json page = report.page ? Json{{"url", report.page->first}, {"title", report.page->second}} : Json();
  Json body = Json::object();
  body["session"] = std::string(session);
  body["report"] = true;
  body["asks"] = std::move(asks);
  body["paused"] = report.paused;
  body["roots"] = std::move(roots);
  body["browser"] = report.browser;
  body["page"] = std::move(page);
  (void)post_reply(body);
}

// Shares the reply endpoint with answers, beats and reports; the "bye" key marks the kind.
void Link::bye(std::string_view session) { (void)post_reply(Json{{"session", std::string(session)}, {"bye", true}}); }

Status Link::approve(std::string_view run_id, std::string_view request_id, std::string_view choice) {
  // The id comes from the relay: it must stay one path segment.
  if (run_id.empty() || run_id == "." || run_id == "..") return fail("the agent's run id is not usable");
  auto a = PARVISEL_TRY(access());
  Json body = {{"choice", std::string(choice)}};
  if (!request_id.empty()) body["request_id"] = std::string(request_id);
  // Encoding keeps a slash in the id from adding a segment. Dots pass through percent encoding
  // unchanged, which is why "." and ".." are refused above.
  const std::string url = a.api_base + "/v1/runs/" + http::percent_encode(run_id) + "/approval";
  auto answer = post_agent_.post_json(url, {http::bearer(a.token)}, body);
  if (!answer) return fail(plane::http_error(answer.error()));
  return {};
}

Result<Json> Link::agent_post(std::string_view path, const Json& body) {
  auto a = PARVISEL_TRY(access());
  auto answer = post_agent_.post_json(a.api_base + std::string(path), {http::bearer(a.token)}, body);
  if (!answer) {
    // Status 0 means no HTTP answer came, and only then is the error text returned. A 404 with a
    // JSON body, for example, yields that JSON as the result.
    if (answer.error().status == 0) return fail(plane::http_error(answer.error()));
    return plane::read_json(answer.error().body);
  }
  return plane::read_json(answer->body);
}

Result<std::unique_ptr<http::Stream>> Link::agent_stream(std::string_view path, const std::atomic<bool>* stop) {
  auto a = PARVISEL_TRY(access());
  auto opened = stream_agent_.open(a.api_base + std::string(path),
                                   {http::bearer(a.token), {"accept", "text/event-stream"}}, stop);
  if (!opened) {
    // The stale token is dropped for the next caller; this call still fails and is not retried.
    if (opened.error().status == 401) forget_access();
    return fail(plane::http_error(opened.error()));
  }
  return std::move(*opened);
}

}  // namespace parvisel::link
