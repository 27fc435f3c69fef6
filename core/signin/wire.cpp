/*
 * Handles the text that goes through the browser during a sign-in: hashing the verifier, encoding
 * for an address, reading a parameter from a request target and writing the answer page.
 * query_param splits the raw query first and decodes just the value it found, so an encoded "&" or
 * "=" inside a value is not taken for a separator. Listener's moves leave -1 behind, so one object
 * at a time owns the descriptor and closes it.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/system.hpp"
#include "core/signin/signin.hpp"
#include "core/util/base64.hpp"
#include "core/util/http.hpp"
#include "core/util/sha256.hpp"
#include "core/util/text.hpp"

namespace parvisel::signin {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // Both digits must be there: "%41" becomes 4 * 16 + 1 = 65, "A", while a cut-off "%4" or a
    // "%zz" is kept as written.
    if (value[i] == '%' && i + 2 < value.size()) {
      const int high = hex_value(value[i + 1]);
      const int low = hex_value(value[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(value[i] == '+' ? ' ' : value[i]);
  }
  // Repaired only once all bytes are gathered, since one character may span several escapes, as in
  // "%C3%A9".
  return text::lossy_utf8(bytes);
}

}  // namespace

Listener& Listener::operator=(Listener&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string challenge(std::string_view verifier) {
  const Digest digest = sha256(verifier);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string url_encode(std::string_view text) { return http::percent_encode(text); }

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  for (;;) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    const size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    // A name without "=" gives an empty value, not nullopt; the key itself is compared undecoded.
    if (key == name) return decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

void write_page(int connection, std::string_view status, std::string_view text) {
  std::string body = "<!doctype html><meta charset=utf-8><title>Parvisel</title><body style=\"";
  body += "font:16px system-ui;margin:4em auto;max-width:28em;text-align:center\"><p>";
  body += text;
  body += "</p></body>";
  std::string answer = "HTTP/1.1 " + std::string(status) +
                       "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
  std::string_view rest = answer;
  while (!rest.empty()) {
    // One send may take only part of the answer, so the loop goes on with the rest.
    const ssize_t n = platform::send_without_sigpipe(connection, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace parvisel::signin
