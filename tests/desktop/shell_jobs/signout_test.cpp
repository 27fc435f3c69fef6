#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/plane/plane.hpp"
#include "desktop/shell/signin_jobs.hpp"
#include "tests/desktop/shell_jobs/home.hpp"
#include "tests/support/fake_service.hpp"

using parvisel::Config;
using parvisel::Json;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::Home;
using parvisel::test::Seen;
namespace shell = parvisel::shell;
using namespace std::chrono_literals;

// Sign-out takes the tokens from config.json as it is (not from the window's older copy), clears them
// before anything that waits on the network, and revokes both the refresh token and the key.
TEST(ShellSignOut, ClearsTheStoredTokensFirstThenRevokesBoth) {
  FakeService service;
  std::promise<void> release;
  auto released = release.get_future().share();
  service.route("POST", "/logout-token", [released](const Seen&) {
    released.wait_for(10s);  // a service that is slow to answer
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

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(shell::sign_out(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  Config want = c;
  want.key.clear();
  want.refresh_token.clear();
  want.key_expires_at = 0;
  EXPECT_EQ(Config::load(), want);
  EXPECT_EQ(parvisel::plane::unlock_token(), "");

  release.set_value();
  ASSERT_TRUE(service.wait_until([](const auto& seen) { return seen.size() == 2; }));
  auto calls = service.seen("/logout-token");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer refresh-2");
  EXPECT_EQ(calls[1].header("authorization"), "Bearer key-2");

  // Signed out already: nothing is left to revoke.
  EXPECT_EQ(shell::sign_out(), std::nullopt);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service.count("/logout-token"), 2u);
}
