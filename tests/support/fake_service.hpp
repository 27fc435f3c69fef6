#pragma once
// A stand-in for the agent service on 127.0.0.1: the action endpoint, the room endpoints, the link's
// event stream and its posts. Each test scripts the answers it needs; every request is recorded with
// its raw target and body, so tests can check key order and query order byte for byte.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/json.hpp"

namespace httplib {
class Server;
}

namespace parvisel::test {

// One request as the service received it.
struct Seen {
  std::string method;  // "GET", "POST"
  std::string target;  // path and query exactly as sent
  std::string path;    // target without its query
  std::string body;    // raw bytes
  std::vector<std::pair<std::string, std::string>> headers;
  int remote_port = 0;  // the client's side of the connection, which tells reused connections apart

  // First value of a header (name compared without case); empty when absent.
  std::string header(std::string_view name) const;
  // The body read as JSON; null when it is not JSON.
  Json json() const;
};

class FakeService;

// Writes the body of a streamed answer while the script runs. Everything sent goes out at once.
class StreamWriter {
 public:
  // False once the client has gone or the service is shutting down.
  bool send(std::string_view bytes);
  // "event: NAME\ndata: DATA\n\n"
  bool event(std::string_view name, std::string_view data);
  // Ends the answer without its proper end (the connection is dropped mid-body).
  void cut() { cut_ = true; }
  // Waits until pred holds for the requests seen so far; false when the service shuts down first.
  bool wait_until(const std::function<bool(const std::vector<Seen>&)>& pred);
  const Seen& request() const { return request_; }

 private:
  friend class FakeService;
  StreamWriter(FakeService& service, Seen request) : service_(service), request_(std::move(request)) {}
  std::function<bool(const char*, size_t)> write_;
  FakeService& service_;
  Seen request_;
  bool cut_ = false;
};

using Script = std::function<void(StreamWriter&)>;

// The answer to one request.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Script stream;  // when set, the body is streamed (text/event-stream) by the script; body is unused
  std::string location;  // sent as the Location header when not empty

  static Answer json(const Json& value, int status = 200);
  static Answer text(std::string body, int status, std::string content_type = "text/html");
  static Answer events(Script script);
  // 302 to the address, as an identity service sends the browser on.
  static Answer redirect(std::string to);
};

using Route = std::function<Answer(const Seen&)>;

class FakeService {
 public:
  // How answers leave: Buffered lets the system hold a short write back until the client acknowledges
  // the last one (tens of milliseconds per answer on loopback); AtOnce sends each at once, as a busy
  // real service does, for tests and benchmarks of many requests in a row.
  enum class Delivery { Buffered, AtOnce };

  // Listens on a free port of 127.0.0.1 until destroyed. Answers, until told otherwise:
  // the "attach" action with this service as api base and kLinkToken, POST /desk/reply with
  // {"ok":true}, and everything else with 404 and an empty body.
  // keep_alive: how long a connection may wait for its next request before the service closes it. A
  // client that sends on it just as it closes loses that request (a POST is never sent again), so a test
  // whose requests come about that long apart gives it longer.
  explicit FakeService(Delivery delivery = Delivery::Buffered,
                       std::chrono::seconds keep_alive = std::chrono::seconds(1));
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  static constexpr const char* kLinkToken = "link-token";

  // "http://127.0.0.1:PORT"
  std::string base() const;
  int port() const { return port_; }

  // Answers requests of this method to this exact path (the query is not part of the match).
  void route(std::string method, std::string path, Route answer);
  // Answers POST /api/parvisel whose body has this "action".
  void action(std::string name, Route answer);

  std::vector<Seen> seen() const;
  std::vector<Seen> seen(std::string_view path) const;
  // Bodies of the actions of one name, in arrival order.
  std::vector<Seen> actions(std::string_view name) const;
  std::size_t count(std::string_view path) const;
  // Waits until pred holds for the requests seen so far (at most 30 s); returns pred's last value.
  bool wait_until(const std::function<bool(const std::vector<Seen>&)>& pred) const;
  // Wakes scripts and waiters to look at their conditions again (after outside state changed).
  void poke() const;

 private:
  friend class StreamWriter;
  Answer dispatch(const Seen& seen);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::map<std::string, Route> actions_;
  bool closing_ = false;
};

// A port of 127.0.0.1 that accepts connections (the system completes them) and never answers.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string base() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port of 127.0.0.1 where nothing listens (connections are refused).
int closed_port();

}  // namespace parvisel::test
