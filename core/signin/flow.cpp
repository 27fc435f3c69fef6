// The browser round trip: a listener on the loopback address, the authorize address, and the wait
// for the browser's redirect.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/platform/system.hpp"
#include "core/plane/plane.hpp"
#include "core/signin/signin.hpp"
#include "core/util/base64.hpp"
#include "core/util/http.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::signin {

namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

constexpr auto kPollPause = 150ms;
constexpr auto kDrainTime = 1s;
constexpr size_t kMaxRequestLine = 8192;
constexpr auto kConnectTimeout = 30s;

constexpr std::string_view kNotHere = "Not here.";
constexpr std::string_view kWrongState = "That sign-in did not start here. Go back to Parvisel and try again.";
constexpr std::string_view kNotSignedIn = "Not signed in. You can close this window.";
constexpr std::string_view kSignedIn = "Parvisel is signed in on this computer. You can close this window.";

Result<std::string> random_text(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
    return fail("the system's random source failed, so the sign-in cannot start safely");
  return base64::encode_url(raw);
}

// The listening socket: close-on-exec, so no child of ours keeps the port open.
Result<int> open_listener() {
  const int fd = platform::tcp_socket_closed_on_exec();
  if (fd < 0) return fail(last_os_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    std::string message = last_os_error();
    ::close(fd);
    return fail(message);
  }
  return fd;
}

bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

int accept_one(int listener) { return platform::accept_closed_on_exec(listener); }

// Waits until the socket has bytes to read or the time is up; false on the time or an error.
bool readable_before(int fd, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n > 0) return true;
  }
}

// The request's first line up to "\n" (a last line without one at the end of the stream counts);
// nothing on a read failure, the line not being whole by `until`, a line over the cap or bytes that
// are not UTF-8. One deadline for the whole line, so a client sending a byte now and then cannot
// stretch it.
std::optional<std::string> first_line(int fd, Clock::time_point until) {
  std::string line;
  char buf[1024];
  for (;;) {
    if (!readable_before(fd, until)) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    line.append(buf, static_cast<size_t>(n));
    const size_t nl = line.find('\n');
    if (nl != std::string::npos) {
      line.resize(nl + 1);
      break;
    }
    if (line.size() > kMaxRequestLine) return std::nullopt;
  }
  if (line.size() > kMaxRequestLine || !text::valid_utf8(line)) return std::nullopt;
  return line;
}

std::string target_of(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return {};
  std::string_view rest = line.substr(first + 1);
  return std::string(rest.substr(0, rest.find(' ')));
}

bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Ends a connection after the answer. What the browser still sends is read and dropped first, so
// the close does not reset the connection before the page has arrived; for at most a second in all
// and never past `until`.
void close_connection(int fd, Clock::time_point until = Clock::time_point::max()) {
  ::shutdown(fd, SHUT_WR);
  const auto now = Clock::now();
  until = until - now < kDrainTime ? until : now + kDrainTime;
  char buf[4096];
  size_t dropped = 0;
  while (dropped < 65536 && readable_before(fd, until)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

Result<Started> begin(std::string_view base, std::string_view device_name) {
  auto fd = open_listener();
  if (!fd) return fail("cannot listen for the sign-in: " + fd.error());
  Started started;
  started.listener = Listener(*fd);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(*fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail(last_os_error());
  const int port = ntohs(bound.sin_port);

  auto verifier = PARVISEL_TRY(random_text(48));
  auto state = PARVISEL_TRY(random_text(24));
  started.verifier = std::move(verifier);
  started.state = std::move(state);
  started.redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  started.base = http::without_trailing_slashes(base);
  started.device_name = std::string(device_name);
  started.url = started.base + "/authorize?client_id=" + std::string(kClientId) +
                "&redirect_uri=" + url_encode(started.redirect_uri) + "&state=" + url_encode(started.state) +
                "&code_challenge=" + challenge(started.verifier) +
                "&code_challenge_method=S256&scope=" + url_encode(kScope) +
                "&device_name=" + url_encode(started.device_name);
  return started;
}

Result<Grant> Started::wait(Started started, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const int listener = started.listener.fd();
  if (!set_blocking(listener, false)) return fail(last_os_error());

  for (;;) {
    if (Clock::now() >= deadline) return fail("the sign-in took too long; try again");
    const int fd = accept_one(listener);
    if (fd < 0) {
      std::this_thread::sleep_for(std::min<Clock::duration>(kPollPause, deadline - Clock::now()));
      continue;
    }
    set_blocking(fd, true);

    const auto read_until = std::min<Clock::time_point>(Clock::now() + started.read_timeout, deadline);
    auto line = first_line(fd, read_until);
    if (!line) {
      ::close(fd);
      continue;
    }
    const std::string target = target_of(*line);
    if (!target.starts_with("/callback")) {
      write_page(fd, "404 Not Found", kNotHere);
      close_connection(fd, deadline);
      continue;
    }
    auto state = query_param(target, "state");
    if (!state || !same_secret(*state, started.state)) {
      write_page(fd, "400 Bad Request", kWrongState);
      close_connection(fd, deadline);
      continue;
    }
    if (auto refused = query_param(target, "yebid_error")) {
      write_page(fd, "200 OK", kNotSignedIn);
      close_connection(fd);
      return fail("not signed in (" + *refused + ")");
    }
    if (auto code = query_param(target, "yebid")) {
      write_page(fd, "200 OK", kSignedIn);
      close_connection(fd);
      // No further browser connections are taken while the code is exchanged.
      started.listener = Listener();
      return exchange_code(started, *code);
    }
    ::close(fd);
  }
}

Result<Grant> exchange_code(const Started& started, std::string_view code) {
  http::Agent agent(http::Limits{.connect = kConnectTimeout, .overall = started.exchange_timeout});
  Json body = Json::object();
  body["code"] = std::string(code);
  body["code_verifier"] = started.verifier;
  body["client_id"] = std::string(kClientId);
  body["device_name"] = started.device_name;
  body["redirect_uri"] = started.redirect_uri;
  auto answer = agent.post_json(started.base + "/token", {}, body);
  if (!answer) return fail("the sign-in could not be finished: " + plane::http_error(answer.error()));
  auto value = PARVISEL_TRY(plane::read_json(answer->body));
  return grant_of(value);
}

}  // namespace parvisel::signin
