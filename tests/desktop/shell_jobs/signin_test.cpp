#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/platform/opener.hpp"
#include "core/plane/plane.hpp"
#include "desktop/shell/signin_jobs.hpp"
#include "tests/desktop/shell_jobs/home.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"

using parvisel::Config;
using parvisel::Json;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::Home;
using parvisel::test::Seen;
namespace shell = parvisel::shell;
using namespace std::chrono_literals;

namespace {

// Plays the owner's browser: follows the sign-in page straight to the loopback callback with a code.
std::string come_back(const std::string& authorize) {
  namespace signin = parvisel::signin;
  const std::string redirect = signin::query_param(authorize, "redirect_uri").value_or("");
  const std::string state = signin::query_param(authorize, "state").value_or("");
  const int port = std::stoi(redirect.substr(std::string("http://127.0.0.1:").size()));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "<refused>";
  }
  const std::string request = "GET /callback?yebid=the-code&state=" + signin::url_encode(state) + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

}  // namespace

// Sign-out takes the tokens from config.json as it is (not from the window's older copy), clears them
// before anything that waits on the network, and revokes both the refresh token and the key.
TEST(ShellSignOut, ClearsTheStoredTokensFirstThenRevokesBoth) {
  FakeService service;
  std::promise<void> release;
  auto released = release.get_future().share();
  service.route("POST", "/logout-token", [released](const Seen&) {
    released.wait_for(60s);  // a service that answers only when the test lets it
    return Answer::json(Json::object());
  });
  Home home;
  Config c;
  c.id_base = service.base();
  c.key = "key-2";
  c.refresh_token = "refresh-2";
  c.key_expires_at = 1'950'000'000;
  c.account_email = "ada@example.test";
  c.instance_id = 7;
  home.put(c);
  parvisel::plane::keep_unlock("unlock-1", std::chrono::steady_clock::now() + 10min);

  // The service is let go only once the sign-out has returned, or after a generous time when it waits.
  std::atomic<bool> returned{false};
  bool waited = false;
  std::thread watchdog([&] {
    if (parvisel::test::eventually([&] { return returned.load(); })) return;
    waited = true;
    release.set_value();
  });
  EXPECT_EQ(shell::sign_out(), std::nullopt);
  returned = true;
  watchdog.join();
  EXPECT_FALSE(waited) << "signing out waited for the service";
  Config want = c;
  want.key.clear();
  want.refresh_token.clear();
  want.key_expires_at = 0;
  EXPECT_EQ(Config::load(), want);
  EXPECT_EQ(parvisel::plane::unlock_token(), "");

  if (!waited) release.set_value();
  ASSERT_TRUE(service.wait_until([](const auto& seen) { return seen.size() == 2; }));
  auto calls = service.seen("/logout-token");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer refresh-2");
  EXPECT_EQ(calls[1].header("authorization"), "Bearer key-2");

  // Signed out already: nothing is left to revoke. The revocation of a key stored again afterwards is the
  // marker: one the first sign-out started would have gone out before it.
  EXPECT_EQ(shell::sign_out(), std::nullopt);
  Config again = want;
  again.key = "key-3";
  home.put(again);
  EXPECT_EQ(shell::sign_out(), std::nullopt);
  ASSERT_TRUE(service.wait_until([](const auto& seen) { return seen.size() == 3; }));
  calls = service.seen("/logout-token");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].header("authorization"), "Bearer key-3");
}

TEST(ShellSignIn, TheBrowserComesBackWithAGrantThatIsKept) {
  FakeService service;
  service.route("POST", "/token", [](const Seen&) {
    return Answer::json(Json{{"token", "key-1"},
                             {"scope", "id:profile parvisel:use"},
                             {"refresh_token", "refresh-1"},
                             {"expires_in", 3600},
                             {"account", {{"email", "ada@example.test"}}}});
  });
  Home home;
  Config c;
  c.id_base = service.base();
  c.name = "Ada's desk";
  home.put(c);

  std::vector<std::string> opened;
  std::future<std::string> browser;
  auto previous = parvisel::platform::replace_opener([&](std::string_view address) {
    opened.emplace_back(address);
    browser = std::async(std::launch::async, come_back, std::string(address));
    return true;
  });
  auto [wake_tx, wake_rx] = parvisel::chan::channel<int>();
  auto signing = shell::start_sign_in([tx = std::move(wake_tx)] { (void)tx.send(1); });
  parvisel::platform::replace_opener(std::move(previous));
  ASSERT_TRUE(signing.has_value()) << signing.error();
  EXPECT_EQ(opened, std::vector<std::string>{signing->url});

  auto outcome = signing->outcome.recv();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value()) << outcome->error();
  EXPECT_EQ(wake_rx.recv(), 1);
  EXPECT_EQ(wake_rx.recv(), std::nullopt);  // one wake only
  EXPECT_NE(browser.get().find("200 OK"), std::string::npos);
  EXPECT_EQ(service.seen("/token").at(0).json().value("device_name", ""), "Ada's desk");

  EXPECT_EQ(shell::keep_signin(**outcome), std::nullopt);
  const Config stored = Config::load();
  EXPECT_EQ(stored.key, "key-1");
  EXPECT_EQ(stored.refresh_token, "refresh-1");
  EXPECT_EQ(stored.account_email, "ada@example.test");
}
