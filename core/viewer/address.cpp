#include "core/util/http.hpp"
#include "core/util/text.hpp"
#include "core/viewer/viewer.hpp"

namespace parvisel::viewer {

namespace {

constexpr std::string_view kSearch = "https://duckduckgo.com/?q=";

}  // namespace

std::string web_target(std::string_view typed) {
  const std::string_view text = text::trim(typed);
  if (text.empty()) return "about:blank";
  // Only web addresses open as typed: a file, browser or source page put into the lent browser would be
  // read by the agent's next snapshot, and the agent can ask the owner in the chat to type one.
  const std::string lower = text::to_lower(text.substr(0, 8));
  if (lower.starts_with("http://") || lower.starts_with("https://") || text.starts_with("about:") ||
      text.starts_with("data:"))
    return std::string(text);
  // Any other scheme is searched for; "://" after a host name ("example.com/?next=https://…") is no scheme.
  const size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos && text.substr(0, scheme_end).find_first_of("./ ") == std::string_view::npos)
    return std::string(kSearch) + query_encode(text);
  if (text.find(' ') == std::string_view::npos && text.find('.') != std::string_view::npos)
    return "https://" + std::string(text);
  return std::string(kSearch) + query_encode(text);
}

std::string query_encode(std::string_view text) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t space = text.find(' ', start);
    out += http::percent_encode(text.substr(start, space - start));
    if (space == std::string_view::npos) return out;
    out += '+';
    start = space + 1;
  }
}

}  // namespace parvisel::viewer
