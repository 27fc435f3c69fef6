#pragma once
// A plain HTTP/1.1 server on 127.0.0.1 that hangs up on one request: it answers every request with
// 200 and keeps the connection open, except the n-th (counting from 1), which it reads whole and then
// closes the connection on without a word. It serves one connection at a time on its own thread and
// records the request line of every request it received whole.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parvisel::test {

class HangUpServer {
 public:
  explicit HangUpServer(int hang_up_on);
  ~HangUpServer();
  HangUpServer(const HangUpServer&) = delete;
  HangUpServer& operator=(const HangUpServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;
  // Request lines ("POST /x HTTP/1.1") in arrival order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void serve_connection(int fd);
  // Reads one request whole: its request line, or empty when the client went away first.
  std::string read_request(int fd, std::string& pending);

  const int hang_up_on_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace parvisel::test
