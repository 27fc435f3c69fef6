#include "desktop/shell/connect.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <mutex>
#include <thread>

#include "core/plane/plane.hpp"
#include "desktop/shell/signin_jobs.hpp"
#include "desktop/shell/store.hpp"
#include "tests/desktop/shell_jobs/home.hpp"
#include "tests/support/fake_service.hpp"

using parvisel::Config;
using parvisel::Json;
using parvisel::Root;
using parvisel::test::Answer;
using parvisel::test::EnvGuard;
using parvisel::test::FakeService;
using parvisel::test::Home;
using parvisel::test::Seen;
using parvisel::test::unix_now;
namespace shell = parvisel::shell;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

Json instances(Json list, bool has_pin = false) {
  return Json{{"ok", true}, {"instances", std::move(list)}, {"privacy", {{"has_pin", has_pin}, {"unlocked", false}}}};
}

Json agent(std::int64_t id, std::string name, std::string state = "running") {
  return Json{{"id", id}, {"name", std::move(name)}, {"state", std::move(state)}};
}

Config signed_in(const FakeService& service) {
  Config c;
  c.id_base = service.base() + "/";
  c.key = "key-0";
  c.refresh_token = "refresh-0";
  c.key_expires_at = unix_now() + std::int64_t{30} * 86400;
  c.account_email = "ada@example.test";
  return c;
}

// A service that rotates refresh tokens: each may be used once, and a used one comes back refused.
struct RotatingIdentity {
  std::mutex mu;
  int issued = 0;
  std::string valid = "refresh-0";
  std::chrono::milliseconds delay{0};
  std::function<void()> before_answer;

  void serve(FakeService& service) {
    service.route("POST", "/token", [this](const Seen& seen) {
      if (before_answer) before_answer();
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mu);
      if (parvisel::json::text_at(seen.json(), "refresh_token") != valid)
        return Answer::json(Json{{"error", "invalid_grant"}}, 400);
      ++issued;
      valid = "refresh-" + std::to_string(issued);
      return Answer::json(Json{{"token", "key-" + std::to_string(issued)},
                               {"scope", "id:profile parvisel:use"},
                               {"refresh_token", valid},
                               {"expires_in", 30 * 86400}});
    });
  }
};

std::vector<std::string> bearers(const FakeService& service, std::string_view path) {
  std::vector<std::string> out;
  for (const Seen& s : service.seen(path)) out.push_back(s.header("authorization"));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A listing the service sent in bytes Parvisel cannot read: the picker says so in a plain sentence, and
// the reader's words (where and what) go to standard error for whoever looks into it.
TEST(ShellConnect, AnUnreadableListingIsToldPlainlyAndItsDetailLogged) {
  FakeService service;
  service.action("instances",
                 [](const Seen&) { return Answer::text(std::string("{\"ok\":true,\"abc\0\":1}", 20), 200); });
  Home home;
  home.put(signed_in(service));
  testing::internal::CaptureStderr();
  auto r = shell::connect_plane(false);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<shell::ChooseAgent>(r));
  EXPECT_EQ(std::get<shell::ChooseAgent>(r).message,
            "Could not list your agents: the service sent an answer Parvisel could not read");
  EXPECT_NE(logged.find("Failed to read JSON: not valid JSON at byte 16: a NUL byte"), std::string::npos) << logged;
}

TEST(ShellConnect, DecidesBetweenSignInPickerAndDesk) {
  FakeService service;
  std::atomic<int> listing_status{200};
  Json listing = instances(Json::array({agent(7, "Ada"), agent(8, "Bo", "")}));
  service.action("instances", [&](const Seen&) {
    return listing_status == 200 ? Answer::json(listing) : Answer::json(Json{{"message", "down"}}, 500);
  });

  {  // no key: the sign-in screen, and nothing goes out
    Home home;
    Config c;
    c.id_base = service.base();
    home.put(c);
    auto r = shell::connect_plane(false);
    ASSERT_TRUE(std::holds_alternative<shell::NotSignedIn>(r));
    EXPECT_EQ(std::get<shell::NotSignedIn>(r).message, std::nullopt);
    EXPECT_TRUE(service.seen().empty());
  }
  {  // a chosen agent that is listed: the desk; the owner's shares as stored, no handed root put back
    Home home;
    Config c = signed_in(service);
    c.instance_id = 7;
    home.put(c);
    auto r = shell::connect_plane(false);
    ASSERT_TRUE(std::holds_alternative<shell::Connected>(r));
    EXPECT_EQ(std::get<shell::Connected>(r).instance_id, 7);
    EXPECT_TRUE(Config::load().roots.empty()) << "a stopped handed folder came back at connect";
    EXPECT_EQ(std::get<shell::Connected>(r).config, Config::load());

    listing_status = 500;  // the listing fails: the chosen agent still opens
    EXPECT_TRUE(std::holds_alternative<shell::Connected>(shell::connect_plane(false)));
    listing_status = 200;
  }
  {  // the chosen agent is hidden: the picker says so, and the choice is forgotten
    Home home;
    Config c = signed_in(service);
    c.instance_id = 99;
    c.thread_id = 5;
    c.agent_name = "Secret";
    home.put(c);
    auto r = shell::connect_plane(true);
    ASSERT_TRUE(std::holds_alternative<shell::ChooseAgent>(r));
    const auto& choose = std::get<shell::ChooseAgent>(r);
    EXPECT_EQ(choose.message, "Secret is private. Unlock private agents to open it.");
    ASSERT_EQ(choose.rows.size(), 2u);
    EXPECT_EQ(choose.rows[0].look.name, "Ada");
    EXPECT_EQ(choose.rows[0].state, "running");
    EXPECT_EQ(choose.rows[1].look.id, 8);
    EXPECT_EQ(Config::load().instance_id, std::nullopt);
    EXPECT_EQ(Config::load().thread_id, std::nullopt);
  }
  {  // no agents and no PIN; a failing listing
    Home home;
    home.put(signed_in(service));
    listing = instances(Json::array());
    auto r = shell::connect_plane(false);
    ASSERT_TRUE(std::holds_alternative<shell::ChooseAgent>(r));
    EXPECT_EQ(std::get<shell::ChooseAgent>(r).message,
              "This account has no agents yet. Make one at " + service.base() + ".");
    listing = instances(Json::array(), true);
    EXPECT_EQ(std::get<shell::ChooseAgent>(shell::connect_plane(false)).message, std::nullopt);
    listing_status = 500;
    auto failed = shell::connect_plane(false);
    ASSERT_TRUE(std::holds_alternative<shell::ChooseAgent>(failed));
    EXPECT_TRUE(std::get<shell::ChooseAgent>(failed).message.value_or("").starts_with("Could not list your agents: "));
    listing_status = 200;
  }
  {  // the link's own service: a chosen agent connects without asking
    Home home;
    Config c = signed_in(service);
    c.instance_id = 3;
    home.put(c);
    EnvGuard api("PARVISEL_API_BASE", "http://127.0.0.1:1");
    const size_t before = service.seen().size();
    EXPECT_TRUE(std::holds_alternative<shell::Connected>(shell::connect_plane(false)));
    EXPECT_EQ(service.seen().size(), before);
  }
}

TEST(ShellConnect, ARefusedRenewalEndsTheSignInAndKeepsTheTokens) {
  FakeService service;
  service.route("POST", "/token", [](const Seen&) { return Answer::json(Json{{"error", "expired"}}, 401); });
  Home home;
  Config c = signed_in(service);
  c.key_expires_at = unix_now() + 100;
  home.put(c);
  auto r = shell::connect_plane(false);
  ASSERT_TRUE(std::holds_alternative<shell::NotSignedIn>(r));
  EXPECT_EQ(std::get<shell::NotSignedIn>(r).message, std::string(shell::kSigninEnded));
  const Config stored = Config::load();
  EXPECT_EQ(stored.key, c.key);
  EXPECT_EQ(stored.refresh_token, c.refresh_token);
  EXPECT_EQ(stored.key_expires_at, c.key_expires_at);
}

// Two connects at once (start-up and a PIN unlock, say) must not both send the stored refresh token: a
// service that rotates them refuses the second use and the owner would be signed out.
TEST(ShellConnect, TwoConnectsAtOnceSendTheRefreshTokenOnce) {
  FakeService service;
  RotatingIdentity identity;
  identity.delay = 300ms;
  identity.serve(service);
  service.action("instances", [](const Seen&) { return Answer::json(instances(Json::array({agent(7, "Ada")}))); });
  Home home;
  Config c = signed_in(service);
  c.key_expires_at = unix_now() + 100;
  c.instance_id = 7;
  home.put(c);

  std::barrier start(2);
  auto connect = [&] {
    start.arrive_and_wait();
    return shell::connect_plane(false);
  };
  auto first = std::async(std::launch::async, connect);
  auto second = std::async(std::launch::async, connect);
  for (auto* result : {&first, &second}) {
    auto r = result->get();
    ASSERT_TRUE(std::holds_alternative<shell::Connected>(r));
    EXPECT_EQ(std::get<shell::Connected>(r).config.key, "key-1");
  }
  EXPECT_EQ(service.count("/token"), 1u);
  EXPECT_EQ(Config::load().refresh_token, "refresh-1");
}

// A renewal still on the wire when the owner signs out must not put a key back on disk; the tokens it
// got are revoked, since no one holds them any more.
TEST(ShellConnect, ARenewalThatEndsAfterSignOutWritesNothingBack) {
  FakeService service;
  RotatingIdentity identity;
  std::promise<void> signed_out;
  auto go_on = signed_out.get_future().share();
  identity.before_answer = [go_on] { go_on.wait_for(10s); };
  identity.serve(service);
  service.route("POST", "/logout-token", [](const Seen&) { return Answer::json(Json::object()); });
  service.action("instances", [](const Seen&) { return Answer::json(instances(Json::array({agent(7, "Ada")}))); });
  Home home;
  Config c = signed_in(service);
  c.key_expires_at = unix_now() + 100;
  c.instance_id = 7;
  home.put(c);

  auto connect = std::async(std::launch::async, [] { return shell::connect_plane(false); });
  ASSERT_TRUE(service.wait_until([](const auto& seen) {
    return std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.path == "/token"; });
  }));
  EXPECT_EQ(shell::sign_out(), std::nullopt);
  signed_out.set_value();

  auto r = connect.get();
  ASSERT_TRUE(std::holds_alternative<shell::NotSignedIn>(r));
  EXPECT_EQ(std::get<shell::NotSignedIn>(r).message, std::nullopt);
  const Config stored = Config::load();
  EXPECT_EQ(stored.key, "");
  EXPECT_EQ(stored.refresh_token, "");
  EXPECT_EQ(stored.key_expires_at, 0);
  EXPECT_TRUE(service.wait_until([](const auto& seen) {
    return std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.path == "/logout-token"; }) == 4;
  }));
  EXPECT_EQ(bearers(service, "/logout-token"),
            (std::vector<std::string>{"Bearer key-0", "Bearer key-1", "Bearer refresh-0", "Bearer refresh-1"}));
  EXPECT_EQ(service.actions("instances").size(), 0u);
}

// A share removed while "Connecting…" stays removed: the session starts from the file as it is once the
// network has answered, not from the copy the connect began with.
TEST(ShellConnect, TheDeskStartsFromTheFileAsItIsAfterTheListing) {
  FakeService service;
  Home home;
  const stdfs::path docs = home.tmp.mkdir("docs");
  service.action("instances", [](const Seen&) {
    EXPECT_TRUE(shell::store_unshare("docs").has_value());
    return Answer::json(instances(Json::array({agent(7, "Ada")})));
  });
  Config c = signed_in(service);
  c.instance_id = 7;
  c.roots = {Root{"docs", docs.string(), "all"}};
  home.put(c);
  auto r = shell::connect_plane(false);
  ASSERT_TRUE(std::holds_alternative<shell::Connected>(r));
  for (const Root& root : std::get<shell::Connected>(r).config.roots) EXPECT_NE(root.name, "docs");
}

TEST(ShellConnect, JobsSendOneResultThenOneWake) {
  FakeService service;
  service.action("instances", [](const Seen&) {
    return Answer::json(instances(Json::array({agent(5, "Cy"), agent(7, "Ada"), agent(7, "Dup")})));
  });
  Home home;
  Config c = signed_in(service);
  c.instance_id = 7;
  home.put(c);

  auto [wake_tx, wake_rx] = parvisel::chan::channel<int>();
  shell::Wake wake = [tx = wake_tx] { (void)tx.send(1); };
  auto connect = shell::start_connect(wake, false);
  auto looks = shell::start_instances(service.base(), "key-0", wake, 7, false);
  auto none = shell::start_instances(service.base(), "key-0", wake, 99, false);
  wake_tx = {};
  wake = nullptr;

  auto result = connect.recv();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<shell::Connected>(*result));
  auto look = looks.recv();
  ASSERT_TRUE(look.has_value());
  EXPECT_EQ(look->name, "Ada");
  EXPECT_EQ(looks.recv(), std::nullopt);
  EXPECT_FALSE(none.recv().has_value());  // no such agent: nothing sent, and no wake
  int wakes = 0;
  while (wake_rx.recv()) ++wakes;
  EXPECT_EQ(wakes, 2);
}
