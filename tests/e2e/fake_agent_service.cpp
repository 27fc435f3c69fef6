// The fake agent service as a program of its own, for tests that drive the real application: the identity
// endpoints of the sign-in, an account with one agent and one private agent behind a PIN, the agent link
// and one chat room. The test scripts the agent through /e2e/ endpoints on the same address:
//   POST /e2e/message   the body is a chat message from the agent
//   POST /e2e/call      the body is a call event's data ({"id","tool","args",...}) sent over the link
//   GET  /e2e/seen      every request so far: [{"method","path","body"},...] (the /e2e/ ones left out)
//   POST /e2e/status    with --relay: the body ({"state","detail","run_id","request_id"}) goes out as the
//                       room's status on the live relay; the run's approval is then answered
// The agent's own browser at the service (/browser/stream, /browser/control, /browser/input) shows one
// page, red with a white square in its middle; a click inside the square turns the page green. And
// GET /fixture is a plain page for the lent browser, titled "Fixture page".
// Usage: fake-agent-service [--address-file PATH] [--pin DIGITS] [--relay] [--break STEP=KIND]...
//   STEP: authorize, token, instances, unlock, attach, stream, messages; KIND: 401, garbage, slow
//   --relay: the room's live relay is on (without it the ticket says live updates are off)
// Prints "http://127.0.0.1:PORT" on a line of its own once it listens; ends on SIGTERM or SIGINT.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "core/signin/signin.hpp"
#include "core/util/base64.hpp"
#include "tests/support/event_feed.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/ws_server.hpp"

using namespace parvisel;
using namespace parvisel::test;

namespace {

constexpr std::int64_t kPublicAgent = 7;
constexpr std::int64_t kPrivateAgent = 9;
constexpr std::int64_t kRoom = 5;
constexpr std::int64_t kMySeat = 44;
constexpr const char* kUnlock = "unlock-token";

std::atomic<bool> g_ending{false};

// The cloud browser's one page. Its frames are sized as the last viewport asked for (page pixels times
// the scale), and a new frame follows every command.
class CloudPage {
 public:
  explicit CloudPage(std::string url) : url_(std::move(url)) {}

  Answer control(const Seen& r) {
    const Json body = r.json();
    const std::string action = json::text_at(body, "action");
    std::lock_guard lock(mu_);
    if (action == "take") driver_ = "owner";
    if (action == "release") driver_ = "agent";
    if (action == "viewport") {
      width_ = json::at_or_null(body, "width").is_number() ? json::at_or_null(body, "width").get<int>() : width_;
      height_ = json::at_or_null(body, "height").is_number() ? json::at_or_null(body, "height").get<int>() : height_;
      scale_ = json::at_or_null(body, "scale").is_number() ? json::at_or_null(body, "scale").get<double>() : scale_;
    }
    ++applied_;
    return Answer::json(Json{{"ok", true}, {"driver", driver_}});
  }

  Answer input(const Seen& r) {
    const Json body = r.json();
    std::lock_guard lock(mu_);
    if (json::text_at(body, "type") == "click" && driver_ == "owner") {
      const Json& x = json::at_or_null(body, "x");
      const Json& y = json::at_or_null(body, "y");
      if (x.is_number() && y.is_number()) {
        const double u = x.get<double>() / width_, v = y.get<double>() / height_;
        if (u > 0.4 && u < 0.6 && v > 0.4 && v < 0.6) clicked_ = true;
      }
    }
    ++applied_;
    return Answer::json(Json{{"ok", true}});
  }

  // State and a frame now, then again after every command, until the owner's side goes.
  void stream(StreamWriter& w) {
    std::size_t commands = 0;
    while (!g_ending) {
      if (!w.event("state", state()) || !w.event("frame", frame())) return;
      const bool more = w.wait_until([&](const std::vector<Seen>& seen) {
        std::size_t n = 0;
        for (const Seen& s : seen) n += s.path == "/browser/control" || s.path == "/browser/input";
        if (n == commands) return false;
        commands = n;
        return true;
      });
      if (!more) return;
      // A request is seen before its handler has changed the page: the next state waits for it.
      for (int i = 0; i < 200 && applied_.load() < commands; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string state() {
    std::lock_guard lock(mu_);
    return json::dump(Json{{"driver", driver_}, {"url", url_}, {"title", clicked_ ? "Clicked" : "Fixture page"}});
  }

  std::string frame() {
    int w = 0, h = 0;
    bool clicked = false;
    {
      std::lock_guard lock(mu_);
      w = std::max(1, static_cast<int>(width_ * scale_));
      h = std::max(1, static_cast<int>(height_ * scale_));
      clicked = clicked_;
    }
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(clicked ? QColor(40, 180, 60) : QColor(200, 40, 40));
    {
      QPainter p(&image);
      p.fillRect(QRectF(w * 0.45, h * 0.45, w * 0.1, h * 0.1), Qt::white);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    std::lock_guard lock(mu_);
    return json::dump(Json{
        {"data", base64::encode(std::string_view(bytes.constData(), bytes.size()))}, {"w", width_}, {"h", height_}});
  }

  std::mutex mu_;
  std::string url_;
  std::string driver_ = "agent";
  int width_ = 1280;
  int height_ = 800;
  double scale_ = 1;
  bool clicked_ = false;
  std::atomic<std::size_t> applied_{0};  // commands whose change is made
};

// The one room: the agent's messages and the owner's posts, in order.
class Room {
 public:
  Answer messages(const Seen& r) {
    std::lock_guard lock(mu_);
    const std::int64_t since = number_after(r.target, "since=");
    Json list = Json::array();
    for (const Json& m : messages_) {
      if (m["seq"].get<std::int64_t>() <= since) continue;
      Json shown = m;
      shown["reactions"] = reactions_of(m["seq"].get<std::int64_t>());
      list.push_back(std::move(shown));
    }
    return Answer::json(Json{{"messages", std::move(list)},
                             {"more_before", false},
                             {"last_seq", static_cast<std::int64_t>(messages_.size())},
                             {"reactions_rev", rev_},
                             {"you", {{"seat_id", kMySeat}}}});
  }
  // The owner's reaction on or off; the message's reactions and the room's new revision come back.
  Answer react(const Seen& r) {
    std::lock_guard lock(mu_);
    const Json body = r.json();
    const std::int64_t seq = json::as_i64(json::at_or_null(body, "seq")).value_or(0);
    const std::string emoji = json::text_at(body, "emoji");
    auto& mine = reacted_[seq];
    if (json::at_or_null(body, "on") == Json(false))
      mine.erase(emoji);
    else
      mine.insert(emoji);
    ++rev_;
    return Answer::json(Json{{"ok", true}, {"reactions", reactions_of(seq)}, {"reactions_rev", rev_}});
  }
  Answer reactions_since(const Seen& r) {
    std::lock_guard lock(mu_);
    const std::int64_t since = number_after(r.target, "since=");
    Json changes = Json::array();
    if (rev_ > since) {
      for (const auto& [seq, emoji] : reacted_) changes.push_back(Json{{"seq", seq}, {"reactions", reactions_of(seq)}});
    }
    return Answer::json(Json{{"ok", true}, {"changes", std::move(changes)}, {"reactions_rev", rev_}});
  }
  void add(std::string kind, std::int64_t seat, std::string body) {
    std::lock_guard lock(mu_);
    const auto seq = static_cast<std::int64_t>(messages_.size()) + 1;
    messages_.push_back(Json{{"seq", seq}, {"seat_id", seat}, {"kind", std::move(kind)}, {"body", std::move(body)}});
  }

 private:
  static std::int64_t number_after(std::string_view target, std::string_view key) {
    const auto at = target.find(key);
    if (at == std::string_view::npos) return 0;
    return std::strtoll(std::string(target.substr(at + key.size())).c_str(), nullptr, 10);
  }
  Json reactions_of(std::int64_t seq) const {
    Json list = Json::array();
    if (auto it = reacted_.find(seq); it != reacted_.end()) {
      for (const auto& e : it->second) list.push_back(Json{{"emoji", e}, {"count", 1}, {"mine", true}});
    }
    return list;
  }
  std::mutex mu_;
  std::vector<Json> messages_;
  std::map<std::int64_t, std::set<std::string>> reacted_;
  std::int64_t rev_ = 0;
};

// The room's live relay: every connection gets the socket.io handshake and then, in order, every event
// sent so far and each one sent later; a ping while nothing happens keeps the link's read time from
// running out.
class Relay {
 public:
  Relay() : server_([this](WsServer::Peer& peer) { serve(peer); }) {}
  ~Relay() { end(); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  void send(std::string name, Json data) {
    {
      std::lock_guard lock(mu_);
      frames_.push_back("42" + json::dump(Json::array({std::move(name), std::move(data)})));
    }
    cv_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
  }

 private:
  void serve(WsServer::Peer& peer) {
    if (!peer.send(R"(0{"sid":"s1","upgrades":[],"pingInterval":25000,"pingTimeout":20000})")) return;
    if (!peer.read()) return;  // the client's connect, with its ticket
    if (!peer.send("40")) return;
    std::size_t sent = 0;
    std::unique_lock lock(mu_);
    while (!ending_) {
      const bool news = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ending_ || sent < frames_.size(); });
      if (ending_) break;
      std::vector<std::string> out(frames_.begin() + static_cast<std::ptrdiff_t>(sent), frames_.end());
      sent = frames_.size();
      lock.unlock();
      if (!news) out.push_back("2");
      for (const std::string& f : out)
        if (!peer.send(f)) return;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> frames_;
  bool ending_ = false;
  WsServer server_;  // last: its connections end before what they read
};

// How a broken step answers: 401, text that is not JSON, or nothing for a long while.
Answer broken(const std::string& kind) {
  if (kind == "401") return Answer::json(Json{{"error", "unauthorized"}, {"message", "not signed in"}}, 401);
  if (kind == "slow") {
    for (int i = 0; i < 600 && !g_ending; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Answer::text("", 504);
  }
  return Answer::text("<html>502 gateway trouble {", 200, "text/html");
}

bool unlocked(const Seen& r) { return json::text_at(r.json(), "unlock") == kUnlock; }

Json instances(bool with_private) {
  Json list = Json::array({Json{{"id", kPublicAgent}, {"name", "Kim"}, {"state", "running"}}});
  if (with_private) list.push_back(Json{{"id", kPrivateAgent}, {"name", "Vex"}, {"state", "running"}});
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address_file;
  std::string pin = "2468";
  std::map<std::string, std::string> breaks;
  bool with_relay = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--address-file" && has_value) {
      address_file = argv[++i];
    } else if (arg == "--relay") {
      with_relay = true;
    } else if (arg == "--pin" && has_value) {
      pin = argv[++i];
    } else if (arg == "--break" && has_value) {
      const std::string wanted = argv[++i];
      const auto eq = wanted.find('=');
      // A misspelt step would leave the service whole and a test of the broken road passing for nothing.
      static const std::set<std::string> steps = {"authorize", "token",  "instances", "unlock",
                                                  "attach",    "stream", "messages"};
      static const std::set<std::string> kinds = {"401", "garbage", "slow"};
      if (eq == std::string::npos || !steps.contains(wanted.substr(0, eq)) || !kinds.contains(wanted.substr(eq + 1))) {
        std::cerr << "fake-agent-service: --break wants STEP=KIND, not " << wanted << "\n";
        return 2;
      }
      breaks[wanted.substr(0, eq)] = wanted.substr(eq + 1);
    } else {
      std::cerr << "usage: fake-agent-service [--address-file PATH] [--pin DIGITS] [--relay] [--break STEP=KIND]...\n";
      return 2;
    }
  }

  // The signals are taken by sigwait below, in every thread.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  FakeService svc(FakeService::Delivery::AtOnce);
  EventFeed feed(svc);
  auto room = std::make_shared<Room>();
  room->add("instance", 1, "Hello, I am ready when you are.");

  // Wraps a step's answer so --break can replace it.
  auto step = [&breaks](const std::string& name, Route answer) -> Route {
    auto it = breaks.find(name);
    if (it == breaks.end()) return answer;
    return [kind = it->second](const Seen&) { return broken(kind); };
  };

  svc.route("GET", "/authorize", step("authorize", [](const Seen& r) {
              const std::string to = signin::query_param(r.target, "redirect_uri").value_or("");
              if (!to.starts_with("http://127.0.0.1:")) return Answer::text("not a loopback callback", 400);
              const std::string state = signin::query_param(r.target, "state").value_or("");
              return Answer::redirect(to + "?state=" + signin::url_encode(state) + "&yebid=code-1");
            }));
  svc.route("POST", "/token", step("token", [](const Seen&) {
              return Answer::json(Json{{"token", "account-key"},
                                       {"refresh_token", "refresh-1"},
                                       {"expires_in", 2592000},
                                       {"scope", "id:profile parvisel:use"},
                                       {"account", {{"email", "owner@example.test"}}}});
            }));
  svc.route("POST", "/logout-token", [](const Seen&) { return Answer::json(Json{{"ok", true}}); });

  svc.action("instances", step("instances", [](const Seen& r) {
               const bool open = unlocked(r);
               return Answer::json(Json{
                   {"ok", true}, {"instances", instances(open)}, {"privacy", {{"has_pin", true}, {"unlocked", open}}}});
             }));
  svc.action("privacy.unlock", step("unlock", [pin](const Seen& r) {
               if (json::text_at(r.json(), "pin") != pin)
                 return Answer::json(Json{{"ok", false}, {"message", "Wrong PIN"}}, 403);
               return Answer::json(Json{
                   {"ok", true}, {"unlock", kUnlock}, {"until", static_cast<std::int64_t>(std::time(nullptr)) + 1800}});
             }));
  svc.action("privacy.lock", [](const Seen&) { return Answer::json(Json{{"ok", true}}); });
  if (breaks.contains("attach")) svc.action("attach", step("attach", {}));
  std::unique_ptr<Relay> relay = with_relay ? std::make_unique<Relay>() : nullptr;
  svc.action("rooms.ticket", [base = relay ? relay->base() : ""](const Seen&) {
    if (base.empty()) return Answer::json(Json{{"ok", true}, {"ws", false}});
    return Answer::json(Json{{"ok", true}, {"ws", true}, {"url", base}, {"ticket", "ticket-1"}});
  });
  const Json thread = Json{{"id", kRoom}, {"name", "Desk"}, {"kind", "chat"}};
  svc.action("threads.list",
             [thread](const Seen&) { return Answer::json(Json{{"ok", true}, {"threads", Json::array({thread})}}); });
  svc.action("threads.create", [thread](const Seen&) {
    return Answer::json(Json{{"ok", true}, {"thread", thread}, {"seat", {{"token", "seat-5"}}}});
  });
  svc.action("threads.seat",
             [](const Seen&) { return Answer::json(Json{{"ok", true}, {"seat", {{"token", "seat-5"}}}}); });

  // Every new stream starts with the hello the link waits for, ahead of anything queued for the agent.
  svc.route("GET", "/desk/stream", step("stream", [stream = feed.route()](const Seen& r) {
              Answer a = stream(r);
              a.stream = [feed_script = a.stream](StreamWriter& w) {
                if (w.event("hello", R"({"session":"s1","beat_ms":20000})")) feed_script(w);
              };
              return a;
            }));
  const std::string room_path = "/api/rooms/" + std::to_string(kRoom);
  svc.route("GET", room_path + "/messages", step("messages", [room](const Seen& r) { return room->messages(r); }));
  svc.route("POST", room_path + "/messages", [room](const Seen& r) {
    room->add("person", kMySeat, json::text_at(r.json(), "body"));
    return Answer::json(Json{{"ok", true}});
  });
  svc.route("GET", room_path + "/reactions", [room](const Seen& r) { return room->reactions_since(r); });
  svc.route("POST", room_path + "/reactions", [room](const Seen& r) { return room->react(r); });

  svc.route("POST", "/e2e/message", [room](const Seen& r) {
    room->add("instance", 1, r.body);
    return Answer::json(Json{{"ok", true}});
  });
  svc.route("POST", "/e2e/call", [&feed](const Seen& r) {
    feed.send("call", r.body);
    return Answer::json(Json{{"ok", true}});
  });
  svc.route("POST", "/e2e/status", [&svc, &relay](const Seen& r) {
    Json status = r.json();
    if (!relay || !status.is_object()) return Answer::text("", 400);
    const std::string run = json::text_at(status, "run_id");
    if (!run.empty()) {
      svc.route("POST", "/v1/runs/" + run + "/approval", [](const Seen&) { return Answer::json(Json{{"ok", true}}); });
    }
    status["room"] = kRoom;
    relay->send("room.status", std::move(status));
    return Answer::json(Json{{"ok", true}});
  });
  svc.route("GET", "/e2e/seen", [&svc](const Seen&) {
    Json list = Json::array();
    for (const Seen& s : svc.seen())
      if (!s.path.starts_with("/e2e/")) list.push_back(Json{{"method", s.method}, {"path", s.path}, {"body", s.body}});
    return Answer::json(list);
  });

  auto page = std::make_shared<CloudPage>(svc.base() + "/fixture");
  svc.route("GET", "/browser/stream",
            [page](const Seen&) { return Answer::events([page](StreamWriter& w) { page->stream(w); }); });
  svc.route("POST", "/browser/control", [page](const Seen& r) { return page->control(r); });
  svc.route("POST", "/browser/input", [page](const Seen& r) { return page->input(r); });
  svc.route("GET", "/fixture", [](const Seen&) {
    return Answer::text("<!doctype html><title>Fixture page</title><h1>Hello from the fixture</h1>", 200);
  });

  const std::string base = svc.base();
  if (!address_file.empty()) {
    // Written whole and then renamed, so a reader never sees half an address.
    const std::string tmp = address_file + ".tmp";
    std::ofstream(tmp) << base << "\n";
    std::filesystem::rename(tmp, address_file);
  }
  std::cout << base << '\n' << std::flush;

  int sig = 0;
  sigwait(&ending, &sig);
  g_ending = true;
  if (relay) relay->end();
  return 0;
}
