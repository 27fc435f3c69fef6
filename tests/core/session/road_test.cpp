// The road of one request, end to end without a window: the agent's requests arrive over the link of a
// started session, are decided, asked, answered and replied, while the chat is read, written and cached.
// The test's thread does what the window's poll does.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/chat/cache.hpp"
#include "tests/core/session/session_fixture.hpp"
#include "tests/support/event_feed.hpp"

using namespace parvisel;
using namespace parvisel::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kMySeat = 44;

// One room of the service: the owner's posts come back with this computer's seat, each followed by the
// agent's answer.
class Room {
 public:
  Room() { add("instance", 1, "welcome"); }

  Answer messages(const Seen& r) {
    std::lock_guard lock(mu_);
    const std::int64_t since = number_after(r.target, "since=");
    Json list = Json::array();
    for (const Json& m : messages_)
      if (m["seq"].get<std::int64_t>() > since) list.push_back(m);
    return Answer::json(Json{{"messages", std::move(list)},
                             {"more_before", false},
                             {"last_seq", static_cast<std::int64_t>(messages_.size())},
                             {"you", {{"seat_id", kMySeat}}}});
  }
  Answer post(const Seen& r) {
    std::lock_guard lock(mu_);
    const std::string text = json::text_at(r.json(), "body");
    add("person", kMySeat, text);
    add("instance", 1, "got it: " + text);
    return Answer::json(Json{{"ok", true}});
  }

 private:
  static std::int64_t number_after(std::string_view target, std::string_view key) {
    const auto at = target.find(key);
    if (at == std::string_view::npos) return 0;
    return std::strtoll(std::string(target.substr(at + key.size())).c_str(), nullptr, 10);
  }
  void add(std::string kind, std::int64_t seat, std::string body) {
    const auto seq = static_cast<std::int64_t>(messages_.size()) + 1;
    messages_.push_back(Json{{"seq", seq}, {"seat_id", seat}, {"kind", std::move(kind)}, {"body", std::move(body)}});
  }

  std::mutex mu_;
  std::vector<Json> messages_;
};

class RoadTest : public SessionTest {
 protected:
  EventFeed feed_{svc_};
  std::shared_ptr<Room> room_ = std::make_shared<Room>();  // the service's routes may outlive the test's body
  std::filesystem::path asked_ = dir_.mkdir("asked");
  std::filesystem::path open_ = dir_.mkdir("open");
  std::filesystem::path readonly_ = dir_.mkdir("readonly");
  std::optional<session::Session> s_;

  void SetUp() override {
    dir_.write("asked/a.txt", "alpha");
    dir_.write("asked/b.txt", "beta");
    dir_.write("readonly/c.txt", "gamma");
    svc_.route("GET", "/desk/stream", feed_.route());
    svc_.action("rooms.ticket", [](const Seen&) { return Answer::json(Json{{"ok", true}, {"ws", false}}); });
    svc_.action("threads.list", [](const Seen&) {
      return Answer::json(
          Json{{"ok", true}, {"threads", Json::array({Json{{"id", 5}, {"name", "Desk"}, {"kind", "chat"}}})}});
    });
    svc_.action("threads.seat",
                [](const Seen&) { return Answer::json(Json{{"ok", true}, {"seat", {{"token", "seat-5"}}}}); });
    svc_.route("GET", "/api/rooms/5/messages", [room = room_](const Seen& r) { return room->messages(r); });
    svc_.route("POST", "/api/rooms/5/messages", [room = room_](const Seen& r) { return room->post(r); });

    Config c = config();
    c.roots = {
        {"asked", asked_.string(), "ask"}, {"open", open_.string(), "all"}, {"readonly", readonly_.string(), "read"}};
    save(c);
    // The link's waits run fifty times faster: heartbeats and the reconnect come within the test's time.
    session::Options options;
    options.link.now = [] { return Clock::now(); };
    options.link.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 50); };
    s_ = session::start(Config::load(), 7, true, true, options);
  }
  void TearDown() override {
    if (s_) s_->end();
  }

  App& app() { return *s_->app; }

  // The window's poll: one event at a time to the broker, then its report, expiry and the chat's requests.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (Clock::now() > end) return false;
      if (auto e = s_->receiver->recv_for(2ms)) app().on_event(std::move(*e));
      app().publish();
      (void)app().expire(Clock::now());  // how many went is said in the transcript
      s_->perform();
    }
  }

  // The bodies the link posted to /desk/reply that hold this key.
  std::vector<Json> posted_with(std::string_view key) const {
    std::vector<Json> out;
    for (const Seen& r : svc_.seen("/desk/reply")) {
      Json body = r.json();
      if (json::find(body, key)) out.push_back(std::move(body));
    }
    return out;
  }
  std::optional<Json> reply(std::string_view id) const {
    for (Json& body : posted_with("id"))
      if (json::text_at(body, "id") == id) return body;
    return std::nullopt;
  }
  // The compact JSON at a key path of a reply; "null" where it is missing.
  static std::string field(const std::optional<Json>& body, std::string_view key, std::string_view inner = "") {
    if (!body) return "(no reply)";
    const Json& v = json::at_or_null(*body, key);
    return json::dump(inner.empty() ? v : json::at_or_null(v, inner));
  }
  bool replied(std::string_view id) const { return reply(id).has_value(); }
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const chat::Item& item : s_->app->chat.items())
      if (const auto* n = item.as<chat::Item::Notes>()) out.insert(out.end(), n->lines.begin(), n->lines.end());
    return out;
  }
  bool noted(std::string_view prefix) const {
    for (const std::string& line : notes())
      if (line.starts_with(prefix)) return true;
    return false;
  }
  void call(std::string_view id, std::string_view tool, std::string_view args, std::int64_t deadline_ms = 900000) {
    feed_.send("call", R"({"id":")" + std::string(id) + R"(","tool":")" + std::string(tool) + R"(","args":)" +
                           std::string(args) + R"(,"deadline_ms":)" + std::to_string(deadline_ms) + "}");
  }
};

}  // namespace

TEST_F(RoadTest, OneRequestFromTheLinkToTheReplyAndTheChatBeside) {
  // 1. hello: one report, then heartbeats.
  feed_.send("hello", R"({"session":"s1","beat_ms":1000})");
  // Beats follow the report: after two, a second report would have gone out too.
  ASSERT_TRUE(pump_until([&] { return app().session == "s1" && posted_with("beat").size() >= 2; }));
  auto reports = posted_with("report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::dump(json::at_or_null(reports[0], "roots")),
            R"([{"name":"asked","mode":"ask"},{"name":"open","mode":"all"},{"name":"readonly","mode":"read"}])");

  // 2. a read in the ask share waits for the owner; "until you quit" lets it and the next one through.
  call("q1", "read", R"({"root":"asked","path":"a.txt"})");
  ASSERT_TRUE(pump_until([&] { return posted_with("report").size() == 2; }));
  EXPECT_EQ(json::dump(json::at_or_null(posted_with("report")[1], "asks")), R"([{"id":"q1","detail":""}])");
  EXPECT_TRUE(noted("? Kim wants to read asked/a.txt"));
  EXPECT_FALSE(replied("q1"));
  app().answer("q1", app::Choice::UntilQuit);
  ASSERT_TRUE(pump_until([&] { return replied("q1"); }));
  EXPECT_TRUE(noted("allowed: reads in asked until you quit"));
  EXPECT_EQ(field(reply("q1"), "result", "text"), R"("alpha")");
  call("q2", "read", R"({"root":"asked","path":"b.txt"})");
  ASSERT_TRUE(pump_until([&] { return replied("q2"); }));
  EXPECT_TRUE(app().queue.empty());
  EXPECT_EQ(field(reply("q2"), "result", "text"), R"("beta")");

  // 3. a command in the all share runs at once.
  call("r1", "run", R"({"root":"open","command":"printf hi"})");
  ASSERT_TRUE(pump_until([&] { return replied("r1") && noted("■ run `printf hi` in open: "); }));
  EXPECT_TRUE(noted("▶ run `printf hi` in open"));
  EXPECT_EQ(field(reply("r1"), "result", "output"), R"("hi")");
  EXPECT_EQ(field(reply("r1"), "result", "exit_code"), "0");

  // 4. an edit in the read share is refused at once.
  call("e1", "edit", R"({"root":"readonly","path":"c.txt","old_string":"gamma","new_string":"x"})");
  ASSERT_TRUE(pump_until([&] { return replied("e1"); }));
  EXPECT_EQ(
      json::dump(*reply("e1")),
      R"j({"ok":false,"denied":true,"error":"readonly is shared read only; the owner can change that in )j"
      R"j(Parvisel's Settings (or with parvisel share readonly <folder> --mode ask)","session":"s1","id":"e1"})j");
  EXPECT_EQ(slurp(readonly_ / "c.txt"), "gamma");

  // 5. an answer from the web settles a question.
  call("e2", "edit", R"({"root":"asked","path":"a.txt","old_string":"alpha","new_string":"ALPHA"})");
  ASSERT_TRUE(pump_until([&] { return app().position_of("e2").has_value(); }));
  feed_.send("answer", R"({"id":"e2","choice":"once"})");
  ASSERT_TRUE(pump_until([&] { return replied("e2"); }));
  EXPECT_EQ(field(reply("e2"), "ok"), "true");
  EXPECT_EQ(slurp(asked_ / "a.txt"), "ALPHA");

  // 6. a cancel stops a running command (one that would outlast the test).
  call("r2", "run", R"({"root":"open","command":"sleep 600"})");
  // Signalled once its process runs (a cancel before that only keeps it from starting).
  ASSERT_TRUE(pump_until([&] { return app().running.contains("r2") && app().running.at("r2").pid->load() > 0; }));
  feed_.send("cancel", R"({"id":"r2"})");
  ASSERT_TRUE(pump_until([&] { return replied("r2"); }));
  EXPECT_EQ(field(reply("r2"), "result", "cancelled"), "true") << json::dump(*reply("r2"));
  EXPECT_EQ(field(reply("r2"), "result", "signal"), "9");

  // 7. a question with a short deadline expires unanswered.
  call("e3", "edit", R"({"root":"asked","path":"b.txt","old_string":"beta","new_string":"BETA"})", 300);
  ASSERT_TRUE(pump_until([&] { return noted("1 request(s) expired unanswered"); }));
  EXPECT_FALSE(replied("e3"));
  EXPECT_EQ(slurp(asked_ / "b.txt"), "beta");

  // 8. the stream closes: the link reconnects on the access it has, and the chat goes through the rooms.
  feed_.close();
  feed_.send("hello", R"({"session":"s2","beat_ms":1000})");
  ASSERT_TRUE(pump_until([&] { return app().session == "s2"; }));
  EXPECT_EQ(svc_.count("/desk/stream"), 2u);
  EXPECT_EQ(svc_.actions("attach").size(), 1u);

  s_->open_first(std::nullopt, std::nullopt);
  ASSERT_TRUE(pump_until([&] { return app().chat.newest() == 1; }));
  app().chat.submit("hello agent");
  s_->perform();
  auto has_answer = [&] {
    const auto& items = app().chat.items();
    bool mine = false, answer = false;
    for (const chat::Item& item : items) {
      if (item.as<chat::Item::Mine>()) mine = true;
      if (const auto* m = item.as<chat::Item::Message>(); m && m->msg.body == "got it: hello agent") answer = true;
    }
    return answer && !mine;
  };
  ASSERT_TRUE(pump_until(has_answer));
  const auto cache = dir_ / "settings" / "cache" / "i7";
  ASSERT_TRUE(pump_until([&] { return chat::read_cache(cache, 5).size() == 3; }));
  EXPECT_EQ(chat::read_cache(cache, 5)[1].body, "hello agent");
  EXPECT_EQ(svc_.seen("/api/rooms/5/messages").back().header("authorization"), "Bearer seat-5");

  // 9. goodbye.
  s_->end();
  EXPECT_TRUE(svc_.wait_until([](const std::vector<Seen>& seen) {
    for (const Seen& r : seen)
      if (r.path == "/desk/reply" && r.json() == Json{{"session", "s2"}, {"bye", true}}) return true;
    return false;
  }));
  s_.reset();
}

// Every status report carries every waiting question again, and a call and its cancel each bring one: what
// an agent leaves waiting must not make each of them megabytes long.
TEST_F(RoadTest, AFloodOfWaitingRequestsNeverMakesAReportOfAMebibyte) {
  struct Case {
    const char* name;
    std::function<void()> flood;
  };
  const std::string long_id(64 << 10, 'i');
  // Control characters are six bytes each once written in the report.
  std::string controls;
  for (int i = 0; i < 40 << 10; ++i) controls += "\\u0001";
  const Case cases[] = {
      {"ids of 64 KiB",
       [&] {
         for (int i = 0; i < 20; ++i) call(long_id + std::to_string(i), "read", R"({"root":"asked","path":"a.txt"})");
       }},
      {"previews of 40 KiB of control characters",
       [&] {
         for (int i = 0; i < 10; ++i)
           call("w" + std::to_string(i), "write",
                R"({"root":"asked","path":"n)" + std::to_string(i) + R"(.txt","content":")" + controls + R"("})");
         // Made ready on workers: every one waits before the flood goes on.
         ASSERT_TRUE(pump_until([&] { return app().queue.size() == 10; }, 60s));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = std::string("s-") + c.name;
    feed_.send("hello", R"({"session":")" + session + R"(","beat_ms":60000})");
    ASSERT_TRUE(pump_until([&] { return app().session == session; }));
    c.flood();
    for (int i = 0; i < 10; ++i) {
      const std::string id = "c" + std::to_string(i);
      call(id, "read", R"({"root":"asked","path":"b.txt"})");
      ASSERT_TRUE(pump_until([&] { return app().position_of(id).has_value(); }, 60s));
      feed_.send("cancel", R"({"id":")" + id + R"("})");
    }
    call("last", "read", R"({"root":"asked","path":"b.txt"})");
    // The bodies of this session's reports as the service received them.
    auto reports = [&] {
      std::vector<std::string> out;
      for (Seen& r : svc_.seen("/desk/reply"))
        if (r.body.find(R"("report":true)") != std::string::npos && r.body.find(session) != std::string::npos)
          out.push_back(std::move(r.body));
      return out;
    };
    ASSERT_TRUE(pump_until(
        [&] {
          const auto posted = reports();
          return !posted.empty() && posted.back().find(R"({"id":"last")") != std::string::npos;
        },
        60s));
    for (const std::string& body : reports()) EXPECT_LT(body.size(), std::size_t{1} << 20);
    app().on_event(Event::LinkDown{"next case"});
  }
}
