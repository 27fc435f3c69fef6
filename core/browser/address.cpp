#include "core/browser/address.hpp"

#include "core/util/text.hpp"

namespace parvisel::browser {

namespace {

constexpr std::string_view kOnlyWeb = "only http and https pages can be opened";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool scheme_char(char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The scheme before the first ":", when the text begins with one.
std::optional<std::string_view> scheme_of(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii_letter(text[0])) return std::nullopt;
  // "localhost:8080" is a host and a port.
  if (colon + 1 < text.size() && text[colon + 1] >= '0' && text[colon + 1] <= '9') return std::nullopt;
  for (size_t i = 1; i < colon; ++i)
    if (!scheme_char(text[i])) return std::nullopt;
  return text.substr(0, colon);
}

}  // namespace

std::optional<std::string> host_of(std::string_view address) {
  std::string_view rest;
  if (address.starts_with("https://"))
    rest = address.substr(8);
  else if (address.starts_with("http://"))
    rest = address.substr(7);
  else
    return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close != std::string_view::npos) rest = rest.substr(0, close + 1);
  } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  if (rest.empty()) return std::nullopt;
  return lower(rest);
}

Result<std::string> web_url(std::string_view given) {
  const std::string_view text = text::trim(given);
  // Browsers read a backslash as a slash and drop tabs and line breaks, so the host they open could
  // differ from the host the owner was asked about.
  if (text.find_first_of("\\\t\r\n") != std::string_view::npos) return fail("that is not a web address");
  const auto scheme = scheme_of(text);
  if (scheme) {
    const std::string name = lower(*scheme);
    if (name != "http" && name != "https") return fail(std::string(kOnlyWeb));
  }
  std::string url;
  // Only a scheme at the start is split off: "://" later on belongs to the path or query.
  if (scheme && !text.substr(scheme->size()).starts_with("://")) return fail("that is not a web address");
  if (scheme)
    url = lower(*scheme) + std::string(text.substr(scheme->size()));
  else
    url = "https://" + std::string(text);
  if (!url.starts_with("https://") && !url.starts_with("http://")) return fail(std::string(kOnlyWeb));
  if (!host_of(url)) return fail("that is not a web address");
  return url;
}

}  // namespace parvisel::browser
