/*
 * An HTTP server on a loopback port, run on its own thread inside the test's process. Every GET
 * and POST is recorded first, then answered by the route or action registered for it, or with 404.
 * An answer is either a fixed body or a script that writes a stream for as long as it likes. One
 * mutex guards the record, the tables and the closing flag, and one condition variable wakes both
 * tests and scripts when a request arrives, on poke() and at shutdown.
 */
#include "tests/support/fake_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include <httplib.h>

namespace parvisel::test {

std::string Seen::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): strncasecmp reads only the first k.size() bytes
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return {};
}

// A body that does not parse gives a default Json, not an error.
Json Seen::json() const {
  auto v = json::parse_strict(body);
  return v ? *v : Json();
}

bool StreamWriter::send(std::string_view bytes) {
  {
    // The lock is let go before the write, which can block on a slow client and would otherwise
    // hold up every other request and the test.
    std::lock_guard lock(service_.mu_);
    if (service_.closing_) return false;
  }
  return write_ && write_(bytes.data(), bytes.size());
}

bool StreamWriter::event(std::string_view name, std::string_view data) {
  std::string text = "event: ";
  // The data must be a single line: a newline in it would start another field of the event.
  text.append(name).append("\ndata: ").append(data).append("\n\n");
  return send(text);
}

bool StreamWriter::wait_until(const std::function<bool(const std::vector<Seen>&)>& pred) {
  std::unique_lock lock(service_.mu_);
  // There is no time limit. The condition runs with the mutex held, so it must read the list it is
  // given and not call seen(), which would lock again. Shutdown wins even when the condition
  // holds.
  service_.cv_.wait(lock, [&] { return service_.closing_ || pred(service_.seen_); });
  return !service_.closing_;
}

Answer Answer::json(const Json& value, int status) { return Answer{status, json::dump(value), "application/json", {}}; }

Answer Answer::text(std::string body, int status, std::string content_type) {
  return Answer{status, std::move(body), std::move(content_type), {}};
}

Answer Answer::events(Script script) {
  Answer a;
  a.content_type = "text/event-stream";
  a.stream = std::move(script);
  return a;
}

Answer Answer::redirect(std::string to) {
  Answer a{302, "", "text/html", {}};
  a.location = std::move(to);
  return a;
}

FakeService::FakeService(Delivery delivery, std::chrono::seconds keep_alive)
    : server_(std::make_unique<httplib::Server>()) {
  // Streams hold a worker each for as long as they last.
  server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
  server_->set_keep_alive_timeout(static_cast<time_t>(keep_alive.count()));
  // A client on a busy machine may leave a large answer unread, or a request half sent, for longer than
  // the library's 5 s: the service must not cut it short and decide the test.
  server_->set_read_timeout(60, 0);
  server_->set_write_timeout(60, 0);
  // With AtOnce small writes leave without waiting to be merged with later ones.
  server_->set_tcp_nodelay(delivery == Delivery::AtOnce);

  // Defaults that a test replaces by registering the same name again. The address is built when a
  // request comes, by which time the port is known.
  action("attach",
         [this](const Seen&) { return Answer::json(Json{{"ok", true}, {"api_base", base()}, {"token", kLinkToken}}); });
  route("POST", "/desk/reply", [](const Seen&) { return Answer::json(Json{{"ok", true}}); });

  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Seen seen{req.method, req.target, req.path, req.body, {}, req.remote_port};
    for (const auto& [k, v] : req.headers) seen.headers.emplace_back(k, v);
    {
      std::lock_guard lock(mu_);
      // Recorded before the answer is made, so a test can wait for a request whose route is still
      // blocked.
      seen_.push_back(seen);
    }
    cv_.notify_all();
    Answer answer = dispatch(seen);
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    if (!answer.stream) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    // Shared because the provider below runs after this handler has returned.
    auto writer = std::shared_ptr<StreamWriter>(new StreamWriter(*this, seen));
    res.set_chunked_content_provider(
        answer.content_type, [writer, script = answer.stream](size_t, httplib::DataSink& sink) {
          // The sink lasts only for this call, so the link to it is cleared once the script ends;
          // a later send() then returns false.
          writer->write_ = [&sink](const char* data, size_t n) { return sink.write(data, n); };
          script(*writer);
          writer->write_ = nullptr;
          // Returning false drops the connection without the final chunk, so the client sees a
          // broken transfer; done() ends it properly.
          if (writer->cut_) return false;
          sink.done();
          return true;
        });
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake service could not bind a port");
  // This thread stays in the server's loop until stop(). The wait below matters because stop()
  // does nothing to a server that is not running yet, and the destructor's join would then hang.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

// The local and the remote port of a TCP socket on 127.0.0.1; none for anything else.
std::optional<std::pair<int, int>> loopback_ports(int fd) {
  sockaddr_in local{}, remote{};
  socklen_t local_len = sizeof local, remote_len = sizeof remote;
  // Files and pipes fail the first call; a listening socket has no peer and fails the second.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 || local.sin_family != AF_INET ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0 || remote.sin_family != AF_INET)
    return std::nullopt;
  return std::pair{int(ntohs(local.sin_port)), int(ntohs(remote.sin_port))};
}

// Ends the server's side of every connection a client of this process keeps open to `port`. The server
// otherwise sits out its whole keep-alive on each such connection before it stops, and the clients of the
// code under test (a process-wide pool among them) keep theirs for reuse. Each descriptor is looked at
// through a duplicate, so one closed and reused meanwhile is never the one shut down.
void end_kept_connections(int port, const std::set<int>& client_ports) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) continue;
    const auto ports = loopback_ports(dup);
    // Both ends of a connection are in this process. With the server on 40000 and a client on
    // 51000, the server's end reads (40000, 51000) and matches, the client's reads (51000, 40000)
    // and does not. Shutdown acts on the connection itself, so doing it through the duplicate
    // reaches the original.
    if (ports && ports->first == port && client_ports.contains(ports->second)) ::shutdown(dup, SHUT_RDWR);
    ::close(dup);
  }
}

}  // namespace

FakeService::~FakeService() {
  {
    std::lock_guard lock(mu_);
    // Set before anything is stopped: scripts asleep in wait_until() must return and free their
    // workers, or the join at the end would never finish.
    closing_ = true;
  }
  cv_.notify_all();
  server_->stop();
  std::set<int> client_ports;
  {
    std::lock_guard lock(mu_);
    for (const Seen& s : seen_) client_ports.insert(s.remote_port);
  }
  end_kept_connections(port_, client_ports);
  thread_.join();
}

std::string FakeService::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::route(std::string method, std::string path, Route answer) {
  std::lock_guard lock(mu_);
  routes_[{std::move(method), std::move(path)}] = std::move(answer);
}

void FakeService::action(std::string name, Route answer) {
  std::lock_guard lock(mu_);
  actions_[std::move(name)] = std::move(answer);
}

Answer FakeService::dispatch(const Seen& seen) {
  Route route;
  {
    std::lock_guard lock(mu_);
    // Posts to this path are told apart by the action in their body and never reach the plain
    // routes.
    if (seen.method == "POST" && seen.path == "/api/parvisel") {
      const auto name = json::string_at(seen.json(), "action");
      if (auto it = actions_.find(name.value_or("")); it != actions_.end()) route = it->second;
    } else if (auto it = routes_.find({seen.method, seen.path}); it != routes_.end()) {
      route = it->second;
    }
  }
  if (!route) return Answer::text("", 404);
  // Called on a copy and without the lock, so a route may block, or call the service's own
  // methods, while other requests go on.
  return route(seen);
}

std::vector<Seen> FakeService::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<Seen> FakeService::seen(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<Seen> out;
  for (const Seen& s : seen_)
    if (s.path == path) out.push_back(s);
  return out;
}

std::vector<Seen> FakeService::actions(std::string_view name) const {
  std::vector<Seen> out;
  // seen() returns copies, so moving out of them leaves the record whole.
  for (Seen& s : seen("/api/parvisel"))
    if (json::string_at(s.json(), "action") == name) out.push_back(std::move(s));
  return out;
}

std::size_t FakeService::count(std::string_view path) const { return seen(path).size(); }

bool FakeService::wait_until(const std::function<bool(const std::vector<Seen>&)>& pred) const {
  std::unique_lock lock(mu_);
  // False after 30 seconds or once the service closes. The condition runs under the lock here too.
  return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return closing_ || pred(seen_); }) && !closing_;
}

void FakeService::poke() const {
  // A waiter that has just found its condition false is asleep once the lock is free again.
  {
    // What a waiter checks may be guarded by another mutex, as EventFeed's queue is. Without this
    // empty lock the notify could fall between its check and its sleep and be lost.
    std::lock_guard lock(mu_);
  }
  cv_.notify_all();
}

namespace {

int bound_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, which getsockname() then writes back into addr. The
  // caller owns the descriptor.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

SilentPort::SilentPort() {
  fd_ = bound_socket(port_);
  // Nothing ever accepts: the system completes the connection by itself, so a client connects and
  // then waits for an answer that never comes.
  if (::listen(fd_, 64) != 0) throw std::runtime_error("listen failed");
}

SilentPort::~SilentPort() { ::close(fd_); }

std::string SilentPort::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The port was bound a moment ago and is free again, so connecting is refused as long as nobody
// else takes it.
int closed_port() {
  int port = 0;
  ::close(bound_socket(port));
  return port;
}

}  // namespace parvisel::test
