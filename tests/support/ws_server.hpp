#pragma once
// A websocket server on 127.0.0.1 for tests: every accepted connection runs the test's script on a
// thread of its own. Plain or TLS; the upgrade can be answered with a redirect or a refusal instead.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace parvisel::test {

class WsServer {
 public:
  // One accepted websocket, seen from the server.
  class Peer {
   public:
    virtual ~Peer() = default;
    const std::string& target() const { return target_; }
    virtual bool send(std::string_view text) = 0;
    virtual bool send_binary(std::string_view bytes) = 0;
    // The next text or binary message; nullopt once the client closed or the connection broke.
    virtual std::optional<std::string> read() = 0;
    virtual void close() = 0;  // with a close frame
    virtual void drop() = 0;   // the TCP connection alone, no close frame

   protected:
    std::string target_;
  };

  using Script = std::function<void(Peer&)>;

  struct Answer {
    int status = 0;  // 0: accept the websocket
    std::string location;
    // The answer's body, for a plain HTTP request on the same port (a DevTools target list).
    std::string body;
    std::string content_type;
  };

  struct Options {
    // Both set: the server speaks TLS (wss://).
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    // Looks at each request's target (an upgrade or a plain GET) before the websocket is accepted.
    std::function<Answer(const std::string& target)> gate;
  };

  explicit WsServer(Script script, Options options = {});
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  int port() const { return port_; }
  // ws:// or wss:// on 127.0.0.1 with this server's port.
  std::string url(std::string_view target = "/") const;
  // Upgrade requests seen so far (accepted or not).
  int requests() const { return requests_.load(); }

  struct State;  // the listener and the connections' threads

 private:
  std::unique_ptr<State> state_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  Options options_;
  std::thread acceptor_;
};

// A self-signed certificate for one host name with its key, written into the folder as PEM files;
// the certificate doubles as its own trust anchor.
struct TestCert {
  std::filesystem::path cert;
  std::filesystem::path key;
};
TestCert make_test_cert(const std::filesystem::path& folder, std::string_view name = "localhost");

}  // namespace parvisel::test
