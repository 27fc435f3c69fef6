#include "core/tools/git_address.hpp"

#include <array>

#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

// The schemes git serves with its own transports; any other makes it start git-remote-<scheme>.
constexpr std::array<std::string_view, 6> kNetworkSchemes = {"https", "http", "ssh", "git", "git+ssh", "ssh+git"};

bool scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of the scheme-like run of characters at the start.
size_t scheme_length(std::string_view address) {
  size_t n = 0;
  while (n < address.size() && scheme_char(address[n], n == 0)) ++n;
  return n;
}

}  // namespace

GitAddress classify_address(std::string_view address) {
  if (address.empty()) return {};
  const size_t scheme = scheme_length(address);
  // "name::rest" hands the address to a helper program named by the agent.
  if (scheme > 0 && address.substr(scheme).starts_with("::")) return {};
  if (scheme > 0 && address.substr(scheme).starts_with("://")) {
    const std::string name = text::to_lower(address.substr(0, scheme));
    std::string_view rest = address.substr(scheme + 3);
    if (name == "file") {
      // Only an empty host; git would read "file://host/x" as the path //host/x, and a percent
      // escape could spell a different path than the one checked here.
      if (!rest.starts_with('/') || rest.find('%') != std::string_view::npos) return {};
      return {GitAddress::Local, std::string(rest)};
    }
    for (auto known : kNetworkSchemes)
      if (name == known) return rest.starts_with('-') ? GitAddress{} : GitAddress{GitAddress::Network, {}};
    return {};
  }
  // git's rule: a colon before any slash makes host:path, which goes over ssh.
  const size_t colon = address.find(':');
  const size_t slash = address.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
    return address.starts_with('-') ? GitAddress{} : GitAddress{GitAddress::Network, {}};
  return {GitAddress::Local, std::string(address)};
}

std::string shown_address(std::string_view address) {
  const size_t scheme = scheme_length(address);
  if (scheme == 0 || !address.substr(scheme).starts_with("://")) return std::string(address);
  const size_t authority = scheme + 3;
  const size_t end = address.find_first_of("/?#", authority);
  const std::string_view host = address.substr(
      authority, end == std::string_view::npos ? std::string_view::npos : end - authority);
  const size_t at = host.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, authority)) + std::string(address.substr(authority + at + 1));
}

}  // namespace parvisel::tools
