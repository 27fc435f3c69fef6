/*
 * Binding and listening finish before the thread starts, so base() gives a usable port once the
 * constructor returns. The thread accepts a connection, stays with it until it ends, then polls
 * for the next. Received bytes gather in a buffer owned by serve_connection, and read_request cuts
 * whole requests off its front. The mutex guards the request list shared with the test's thread.
 */
#include "tests/support/hang_up_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace parvisel::test {

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";

std::size_t content_length(std::string_view head) {
  // The leading line break ties a match to the start of a header line, so "X-Content-Length:" does
  // not count. For "Content-Length: 11", stoul skips the space and stops at the line's end, giving
  // 11.
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    if (head.size() - at >= kName.size() && ::strncasecmp(head.data() + at, kName.data(), kName.size()) == 0)
      return std::stoul(std::string(head.substr(at + kName.size())));
  }
  return 0;
}

}  // namespace

HangUpServer::HangUpServer(int hang_up_on) : hang_up_on_(hang_up_on) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, which lets the system pick a free one; getsockname reads it back.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(fd_, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HangUpServer::~HangUpServer() {
  // The thread must have ended before its listening socket is closed.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string HangUpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HangUpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HangUpServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    timeval step{0, 50000};  // looks at the stop flag between receives
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
    serve_connection(conn);
    ::close(conn);
  }
}

void HangUpServer::serve_connection(int fd) {
  std::string pending;
  for (;;) {
    const std::string line = read_request(fd, pending);
    if (line.empty()) return;
    std::size_t count;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
      count = requests_.size();
    }
    // The count runs across connections. With 2, the first request is answered and the second,
    // already recorded, gets only the close.
    if (static_cast<int>(count) == hang_up_on_) return;
    if (::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kAnswer.size())) return;
  }
}

std::string HangUpServer::read_request(int fd, std::string& pending) {
  std::size_t head_end = std::string::npos;
  std::size_t need = 0;
  char buf[4096];
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_end += 4;
        // A head of 60 bytes with a body of 11 needs 71 bytes in the buffer.
        need = head_end + content_length(std::string_view(pending).substr(0, head_end));
      }
    }
    if (head_end != std::string::npos && pending.size() >= need) {
      std::string line = pending.substr(0, pending.find("\r\n"));
      // Bytes past this request belong to the next one and stay for the next call.
      pending.erase(0, need);
      return line;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A receive that timed out is tried again until the destructor sets the stop flag.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !stop_) continue;
    if (n <= 0) return {};
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace parvisel::test
