/*
 * Takes the desktop sign-in through its whole course: begin opens a loopback listener and builds
 * the authorize address, Started::wait serves the browser there, and the code it receives is
 * exchanged at the identity service for a grant that keep stores and refresh renews. Waiting
 * consumes the Started object and blocks, so tests first copy out the port and state, move the
 * object to another thread, and then play the browser over plain sockets. Pages and request bodies
 * are compared byte for byte, since browser and service see exactly those bytes.
 */
#include "core/signin/signin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "core/platform/opener.hpp"
#include "tests/support/fake_service.hpp"

namespace signin = parvisel::signin;
using parvisel::Config;
using parvisel::Json;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::Seen;
using namespace std::chrono_literals;

namespace {

// Whole seconds since the Unix epoch, the unit in which key_expires_at is kept.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Cuts off the fixed prefix and lets stoi stop at the slash: "5000/callback" gives 5000. It relies
// on the redirect address starting with exactly this prefix.
int port_of(const signin::Started& started) {
  const std::string prefix = "http://127.0.0.1:";
  return std::stoi(started.redirect_uri.substr(prefix.size()));
}

// Plays the browser: connects, sends the bytes, and reads until the server closes.
std::string browse(int port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // A marker of its own, so that a listener that is gone can be told from one that accepts and
    // closes without a word, which gives an empty string.
    return "<refused>";
  }
  // An empty request sends nothing and leaves a silent client. MSG_NOSIGNAL turns a write to a
  // closed connection into an error instead of a signal that would end the test program.
  if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative value an error such as a reset, which can follow
    // when a server closes with request bytes still unread. Either way, what has arrived so far is
    // the answer.
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Plays a client that sends its first bytes at once and then one byte every 0.8 s, reading whatever
// comes back, until a send fails because the server has closed the connection, or until it is dropped.
class Trickler {
 public:
  // Connects before the thread starts, so connected() is settled when the constructor returns and
  // the thread reads a value that no longer changes.
  Trickler(int port, std::string first) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    thread_ = std::thread([this, first = std::move(first)] { trickle(first); });
  }
  ~Trickler() {
    // The order matters: the flag ends the loop, the shutdown wakes a thread sitting in poll, and
    // the descriptor is closed only after the join, so the thread cannot touch a number that was
    // already given to something else.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }

 private:
  void trickle(const std::string& first) {
    if (!connected_) return;
    ::send(fd_, first.data(), first.size(), MSG_NOSIGNAL);
    char buf[4096];
    bool ended = false;  // the server's side is done sending; ours goes on
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 800 ms time-out is also the pause between two bytes: when nothing arrives in that
      // time, the code falls through and sends one.
      if (!ended && ::poll(&p, 1, 800) > 0) {
        // At the end of the server's data the socket stays readable, so poll would return at once
        // for ever. `ended` switches the pause over to the sleep below.
        ended = ::recv(fd_, buf, sizeof buf, 0) <= 0;
        continue;
      }
      // Eight slices of 100 ms make the same 0.8 s, and a drop is noticed within one slice.
      for (int i = 0; ended && i < 8 && !stop_; ++i) std::this_thread::sleep_for(100ms);
      // The first byte after the server has closed may still be accepted by the local system; a
      // later one then fails, and that ends the thread.
      if (stop_ || ::send(fd_, "a", 1, MSG_NOSIGNAL) != 1) return;
    }
  }

  int fd_;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// The complete answer expected from the listener, headers included. Content-Length counts the
// bytes of the body and is worked out from the text given.
std::string page(std::string_view status, std::string_view text) {
  const std::string body =
      "<!doctype html><meta charset=utf-8><title>Parvisel</title><body style=\"font:16px system-ui;margin:4em "
      "auto;max-width:28em;text-align:center\"><p>" +
      std::string(text) + "</p></body>";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

bool url_safe(std::string_view text) {
  // The cast is needed because isalnum is undefined for negative char values. Empty text passes,
  // so callers check the length separately.
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// The scope lists two words, so a grant is given only if the needed one is found among others.
Json token_answer() {
  return Json{{"token", "key-1"},
              {"scope", "openid parvisel:use"},
              {"refresh_token", "refresh-1"},
              {"expires_in", 3600},
              {"account", {{"email", "ada@example.test"}}}};
}

}  // namespace

TEST(SigninPkce, ChallengeAndEncoding) {
  // The worked example of the PKCE standard.
  EXPECT_EQ(signin::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A space becomes %20 and not a plus sign, and the apostrophe is escaped too.
  EXPECT_EQ(signin::url_encode("Ada's Mac"), "Ada%27s%20Mac");
  EXPECT_EQ(signin::url_encode("id:profile parvisel:use"), "id%3Aprofile%20parvisel%3Ause");
  // Letters, digits and the four marks - . _ ~ stay as they are. Other text is escaped byte by
  // byte, so é, two bytes in UTF-8, gives %C3%A9.
  EXPECT_EQ(signin::url_encode("a-._~Z9/é"), "a-._~Z9%2F%C3%A9");
}

TEST(SigninBegin, AuthorizeAddressAndSecrets) {
  // Both slashes at the end must go, or the address below would read "//authorize" or worse.
  auto started = signin::begin("https://id.example.test//", "Ada's Mac");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->verifier.size(), 64u);
  EXPECT_EQ(started->state.size(), 32u);
  EXPECT_TRUE(url_safe(started->verifier) && url_safe(started->state));
  const std::string challenge = signin::challenge(started->verifier);
  // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_TRUE(url_safe(challenge));

  const int port = port_of(*started);
  EXPECT_EQ(started->redirect_uri, "http://127.0.0.1:" + std::to_string(port) + "/callback");
  EXPECT_EQ(started->base, "https://id.example.test");
  EXPECT_EQ(started->url,
            "https://id.example.test/authorize?client_id=parvisel-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(port) + "%2Fcallback&state=" + started->state + "&code_challenge=" + challenge +
                "&code_challenge_method=S256&scope=id%3Aprofile%20parvisel%3Ause&device_name=Ada%27s%20Mac");

  // The first sign-in is still listening, so the second must get a port of its own, along with
  // fresh random values.
  auto other = signin::begin("https://id.example.test", "x");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->verifier, started->verifier);
  EXPECT_NE(other->state, started->state);
  EXPECT_NE(port_of(*other), port);
}

TEST(SigninQuery, ParametersAreFoundAndDecoded) {
  struct Case {
    const char* target;
    const char* name;
    std::optional<std::string> value;
  };
  // The first of two equal names wins, and a name must match whole, so "xyebid" is not "yebid". A
  // name without a value gives an empty string, while a missing one gives nothing. Broken escapes
  // such as %zz and %4 stay as written, a byte that is not UTF-8 becomes the replacement
  // character, and only the first equals sign splits, so a=1=2 gives "1=2".
  for (const Case& c : {Case{"/callback?state=a%2Bb+c&yebid=x", "state", "a+b c"},
                        Case{"/callback?yebid=1&yebid=2", "yebid", "1"}, Case{"/callback?yebid", "yebid", ""},
                        Case{"/callback?yebid=", "yebid", ""}, Case{"/callback?xyebid=1", "yebid", std::nullopt},
                        Case{"/callback", "state", std::nullopt}, Case{"/callback?a=%4a%4A%zz%4", "a", "JJ%zz%4"},
                        Case{"/callback?a=%FF", "a", "\xEF\xBF\xBD"}, Case{"/callback?a=1=2&b", "a", "1=2"}}) {
    EXPECT_EQ(signin::query_param(c.target, c.name), c.value) << c.target << " " << c.name;
  }
}

TEST(SigninWait, BrowserCallbacksUntilTheCode) {
  FakeService identity;
  identity.route("POST", "/token", [](const Seen&) { return Answer::json(token_answer()); });
  auto started = signin::begin(identity.base() + "/", "Ada's Mac");
  ASSERT_TRUE(started.has_value()) << started.error();
  // Shortened so that the silent client below costs a tenth of a second. It must be set before the
  // object is moved away.
  started->read_timeout = 100ms;
  const int port = port_of(*started);
  const std::string state = started->state;
  const std::string verifier = started->verifier;
  const std::string redirect = started->redirect_uri;
  // The capture owns the Started object, and the lambda is mutable so that it can move it on into
  // wait.
  auto waiting = std::async(std::launch::async,
                            [s = std::move(*started)]() mutable { return signin::Started::wait(std::move(s), 60s); });

  EXPECT_EQ(browse(port, ""), "");  // says nothing: dropped after the read time-out
  // From here each request is turned away and the listener must go on waiting; one that ended the
  // sign-in would leave the next browse refused.
  EXPECT_EQ(browse(port, get("/favicon.ico")), page("404 Not Found", "Not here."));
  EXPECT_EQ(browse(port, get("/callback?state=wrong&yebid=c")),
            page("400 Bad Request", "That sign-in did not start here. Go back to Parvisel and try again."));
  EXPECT_EQ(browse(port, get("/callback?yebid=c")),
            page("400 Bad Request", "That sign-in did not start here. Go back to Parvisel and try again."));
  // An overlong request and one that is not UTF-8 are closed without a page, unlike a wrong state,
  // which gets an explanation.
  EXPECT_EQ(browse(port, "GET /callback?state=" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(browse(port, "GET /callback?state=\xff\xfe HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(browse(port, get("/callback?state=" + state)), "");  // neither code nor error
  // None of the requests so far may have led to an exchange: a code counts only together with the
  // right state.
  EXPECT_EQ(identity.count("/token"), 0u);

  // The state may arrive percent-encoded.
  std::string encoded_state = "%" + std::string(1, "0123456789ABCDEF"[state[0] >> 4]) +
                              std::string(1, "0123456789ABCDEF"[state[0] & 15]) + state.substr(1);
  // Only the first character of the state is escaped, so an A, 0x41, arrives as %41. The
  // comparison must come after decoding. The code is decoded as well: "the%20code" is sent on as
  // "the code".
  EXPECT_EQ(browse(port, get("/callback?yebid=the%20code&state=" + encoded_state)),
            page("200 OK", "Parvisel is signed in on this computer. You can close this window."));

  auto grant = waiting.get();
  ASSERT_TRUE(grant.has_value()) << grant.error();
  EXPECT_EQ(grant->token, "key-1");
  EXPECT_EQ(grant->refresh_token, "refresh-1");
  EXPECT_EQ(grant->account_email, "ada@example.test");
  // The expiry is worked out from the clock at the time of the exchange, slightly before this line
  // runs, so a few seconds of difference are allowed.
  EXPECT_NEAR(static_cast<double>(grant->key_expires_at), static_cast<double>(unix_now() + 3600), 5);

  auto calls = identity.seen("/token");
  ASSERT_EQ(calls.size(), 1u);
  // The verifier sent here is the one whose challenge went into the authorize address, and the
  // redirect address must be the same as there.
  EXPECT_EQ(calls[0].body, R"({"code":"the code","code_verifier":")" + verifier +
                               R"(","client_id":"parvisel-desktop","device_name":"Ada's Mac","redirect_uri":")" +
                               redirect + R"("})");
  EXPECT_EQ(browse(port, get("/callback")), "<refused>");  // the listener is gone
}

TEST(SigninWait, RefusalInTheBrowserAndTimeOut) {
  auto started = signin::begin("http://127.0.0.1:9", "pc");
  ASSERT_TRUE(started.has_value());
  const int port = port_of(*started);
  const std::string state = started->state;
  auto waiting = std::async(std::launch::async,
                            [s = std::move(*started)]() mutable { return signin::Started::wait(std::move(s), 60s); });
  // A refusal wins over a code in the same callback. The browser still gets a 200, because the
  // page itself was served as intended.
  EXPECT_EQ(browse(port, get("/callback?state=" + state + "&yebid_error=access_denied&yebid=ignored")),
            page("200 OK", "Not signed in. You can close this window."));
  auto refused = waiting.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not signed in (access_denied)");

  auto idle = signin::begin("http://127.0.0.1:9", "pc");
  ASSERT_TRUE(idle.has_value());
  const int idle_port = port_of(*idle);
  // Nobody connects, so the whole 200 ms pass and wait can run on the test's own thread.
  auto late = signin::Started::wait(std::move(*idle), 200ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "the sign-in took too long; try again");
  // Running out of time has to close the listener too, not just return the error.
  EXPECT_EQ(browse(idle_port, get("/callback")), "<refused>");
}

// A client that sends a byte every 0.8 s, before its request line is whole or after its answer, holds
// neither the sign-in past its limit nor the callback past one connection's time. The client trickles
// until it is dropped: a sign-in it held would not end before that.
TEST(SigninWait, ATricklingClientHoldsNothingPastTheLimits) {
  struct Case {
    const char* what;
    std::string first;
  };
  // The two stages at which a client can linger: the first never finishes its request line, the
  // second has its answer and keeps sending anyway.
  const Case cases[] = {{"request line", "GET /callback?state="}, {"after its answer", get("/favicon.ico")}};

  for (const Case& c : cases) {
    auto started = signin::begin("http://127.0.0.1:9", "pc");
    ASSERT_TRUE(started.has_value());
    // Held in an optional so that it can be dropped in the middle of the loop body, and built in
    // place because its atomic member makes it impossible to move.
    std::optional<Trickler> trickler(std::in_place, port_of(*started), c.first);
    ASSERT_TRUE(trickler->connected());
    auto waiting = std::async(std::launch::async,
                              [s = std::move(*started)]() mutable { return signin::Started::wait(std::move(s), 2s); });
    // The result is noted before the client is dropped. Afterwards a sign-in that had been held
    // would finish as well and look the same.
    const bool ended = waiting.wait_for(60s) == std::future_status::ready;
    trickler.reset();  // a sign-in the trickle held ends with it
    // Would block without end on a held sign-in, so it comes after the client is gone.
    auto late = waiting.get();
    EXPECT_TRUE(ended) << c.what << ": the trickle held the sign-in past its limit";
    ASSERT_FALSE(late.has_value()) << c.what;
    EXPECT_EQ(late.error(), "the sign-in took too long; try again") << c.what;
  }

  // The callback comes while the trickle goes on: it is answered once the trickling connection's time is
  // up, long before the sign-in's own limit.
  for (const Case& c : cases) {
    auto started = signin::begin("http://127.0.0.1:9", "pc");
    ASSERT_TRUE(started.has_value());
    // Longer than the 0.8 s between two bytes, so a limit that started again with every byte would
    // never run out. Only one over the whole connection lets the callback through.
    started->read_timeout = 1500ms;
    const int port = port_of(*started);
    const std::string state = started->state;
    auto waiting = std::async(std::launch::async,
                              [s = std::move(*started)]() mutable { return signin::Started::wait(std::move(s), 60s); });
    // Connected before the browser, so the listener meets this client first and the callback has
    // to wait behind it.
    Trickler trickler(port, c.first);
    ASSERT_TRUE(trickler.connected());
    EXPECT_EQ(browse(port, get("/callback?state=" + state + "&yebid_error=access_denied")),
              page("200 OK", "Not signed in. You can close this window."))
        << c.what;
    auto refused = waiting.get();
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error(), "not signed in (access_denied)") << c.what;
  }
}

TEST(SigninExchange, FailuresOfTheIdentityService) {
  FakeService identity;
  // A plain counter is enough: the exchanges run one after another, each waiting for its answer.
  int round = 0;
  identity.route("POST", "/token", [&](const Seen&) {
    switch (++round) {
      case 1: return Answer::json(Json{{"error", "invalid_grant"}}, 400);
      case 2: return Answer::text("<html>hello</html>", 200);
      case 3: return Answer::json(Json{{"scope", "parvisel:use"}});
      // "parvisel:used" begins with the needed scope but is another word, so a search for the bare
      // text would wrongly accept it.
      default: return Answer::json(Json{{"token", "k"}, {"scope", "parvisel:used"}});
    }
  });
  auto started = signin::begin(identity.base(), "pc");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(signin::exchange_code(*started, "c").error(), "the sign-in could not be finished: 400: invalid_grant");
  EXPECT_FALSE(signin::exchange_code(*started, "c").has_value());  // not JSON: the reader's own words
  // Valid JSON with a 200 status is not enough: without a token there is no grant.
  EXPECT_EQ(signin::exchange_code(*started, "c").error(), "Yeb ID did not hand over a key");
  EXPECT_EQ(signin::exchange_code(*started, "c").error(), "this account was not given \"Run your Parvisel agents\"");

  // A service that accepts and never answers cannot hold the sign-in.
  parvisel::test::SilentPort silent;
  auto stuck = signin::begin(silent.base(), "pc");
  ASSERT_TRUE(stuck.has_value());
  // Replaces the usual limit so that the silent service costs the test 300 ms.
  stuck->exchange_timeout = 300ms;
  auto gave_up = signin::exchange_code(*stuck, "c");
  ASSERT_FALSE(gave_up.has_value());
  // Only the beginning and the words "timed out" are pinned; the rest of the text is left open.
  EXPECT_TRUE(gave_up.error().starts_with("the sign-in could not be finished: ")) << gave_up.error();
  EXPECT_NE(gave_up.error().find("timed out"), std::string::npos) << gave_up.error();
}

TEST(SigninGrant, TokenAnswers) {
  auto full = signin::grant_of(token_answer());
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->token, "key-1");

  const std::int64_t before = unix_now();
  // The double space must not hide the scope. An expires_in of 1.5 is no whole number and is not
  // used; the lifetime becomes 2592000 seconds, which is 30 days of 86400.
  auto bare = signin::grant_of(Json{{"token", "k"}, {"scope", "a  parvisel:use"}, {"expires_in", 1.5}});
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // The clock is read before and after the call, so the bounds hold even if a second passes in
  // between.
  EXPECT_GE(bare->key_expires_at, before + 2592000);
  EXPECT_LE(bare->key_expires_at, unix_now() + 2592000);
  EXPECT_EQ(bare->refresh_token, "");
  EXPECT_EQ(bare->account_email, "");

  struct Case {
    Json answer;
    const char* error;
  };
  // The token is looked at before the scope, so an empty object reports the missing key. A token
  // that is empty or a number counts as missing, scopes are matched with their case, and an answer
  // that is an array gives an error instead of an exception.
  for (const Case& c : {Case{Json::object(), "Yeb ID did not hand over a key"},
                        Case{Json{{"token", ""}, {"scope", "parvisel:use"}}, "Yeb ID did not hand over a key"},
                        Case{Json{{"token", 7}, {"scope", "parvisel:use"}}, "Yeb ID did not hand over a key"},
                        Case{Json{{"token", "k"}}, "this account was not given \"Run your Parvisel agents\""},
                        Case{Json{{"token", "k"}, {"scope", "parvisel:used openid"}},
                             "this account was not given \"Run your Parvisel agents\""},
                        Case{Json{{"token", "k"}, {"scope", "PARVISEL:USE"}},
                             "this account was not given \"Run your Parvisel agents\""},
                        Case{Json::array(), "Yeb ID did not hand over a key"}}) {
    auto grant = signin::grant_of(c.answer);
    ASSERT_FALSE(grant.has_value()) << c.answer.dump();
    EXPECT_EQ(grant.error(), c.error);
  }
}

TEST(SigninRefresh, RenewsOnlyInsideTheWindow) {
  FakeService identity;
  std::vector<Answer> answers = {Answer::json(token_answer()),
                                 Answer::json(Json{{"error", "expired"}}, 401),
                                 Answer::json(Json{{"message", "no"}}, 400),
                                 Answer::json(Json::object(), 500),
                                 Answer::text("not json", 200),
                                 Answer::json(Json{{"token", "k"}, {"scope", "x"}})};
  size_t next = 0;
  // One answer per call in the order listed. A request beyond the six would make `at` throw, so
  // surplus calls do not pass unnoticed.
  identity.route("POST", "/token", [&](const Seen&) { return answers.at(next++); });

  const std::int64_t now = 1'800'000'000;
  Config config;
  config.id_base = identity.base() + "/";
  config.key = "old-key";
  config.refresh_token = "refresh-0";
  config.account_email = "kept@example.test";

  // The window is three days, 3 × 86400 = 259200 seconds, and its edge lies outside: with exactly
  // that much left nothing is renewed, with one second less, as below, it is.
  config.key_expires_at = now + 259200;
  EXPECT_EQ(signin::refresh(config, now), signin::Refresh::Nothing);
  Config no_token = config;
  no_token.refresh_token.clear();
  // The key runs out this very second, yet without a refresh token there is nothing to renew it
  // with.
  no_token.key_expires_at = now;
  EXPECT_EQ(signin::refresh(no_token, now), signin::Refresh::Nothing);
  Config no_expiry = config;
  // Zero stands for an unknown expiry, not for one long past, so it leads to no request.
  no_expiry.key_expires_at = 0;
  EXPECT_EQ(signin::refresh(no_expiry, now), signin::Refresh::Nothing);
  EXPECT_EQ(identity.count("/token"), 0u);

  config.key_expires_at = now + 259199;
  EXPECT_EQ(signin::refresh(config, now), signin::Refresh::Renewed);
  EXPECT_EQ(config.key, "key-1");
  EXPECT_EQ(config.refresh_token, "refresh-1");
  EXPECT_EQ(config.account_email, "ada@example.test");
  ASSERT_EQ(identity.seen("/token").size(), 1u);
  // The request carries the old refresh token; the stored one changes only after the answer.
  EXPECT_EQ(identity.seen("/token")[0].body,
            R"({"grant_type":"refresh_token","refresh_token":"refresh-0","client_id":"parvisel-desktop"})");

  // The renewal took its expiry from the real clock, while the test uses a fixed `now`. Setting it
  // again puts the next five calls inside the window.
  config.key_expires_at = now + 10;
  Config expected = config;
  // In the order of the answers: 401 and 400 are refusals. The 500, the text that is not JSON and
  // the grant without the needed scope are failures.
  for (auto outcome : {signin::Refresh::Refused, signin::Refresh::Refused, signin::Refresh::Failed,
                       signin::Refresh::Failed, signin::Refresh::Failed}) {
    EXPECT_EQ(signin::refresh(config, now), outcome);
    EXPECT_EQ(config, expected);  // the stored tokens stay as they were
  }
}

TEST(SigninKeep, EmptyEmailKeepsTheStoredOne) {
  Config config;
  config.account_email = "kept@example.test";
  config.refresh_token = "old";
  // An empty refresh token does replace the old one; of the four values only an empty email is
  // passed over.
  signin::keep(config, signin::Grant{"k", "", "", 42});
  EXPECT_EQ(config.key, "k");
  EXPECT_EQ(config.refresh_token, "");
  EXPECT_EQ(config.key_expires_at, 42);
  EXPECT_EQ(config.account_email, "kept@example.test");
  signin::keep(config, signin::Grant{"k2", "r", "new@example.test", 43});
  EXPECT_EQ(config.account_email, "new@example.test");
}

TEST(SigninRevoke, PostsTheTokenAsBearerWithNoBody) {
  FakeService identity;
  // The 500 must have no effect: revoking is a best effort and reports nothing to its caller.
  identity.route("POST", "/logout-token", [](const Seen&) { return Answer::json(Json::object(), 500); });
  // An empty token stands for nothing to revoke, so no request may go out.
  signin::revoke(identity.base() + "//", "");
  EXPECT_EQ(identity.count("/logout-token"), 0u);
  signin::revoke(identity.base() + "//", "refresh-1");
  auto calls = identity.seen("/logout-token");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/logout-token");
  EXPECT_EQ(calls[0].header("authorization"), "Bearer refresh-1");
  EXPECT_EQ(calls[0].body, "");
  // With no body there is no content type to declare either.
  EXPECT_EQ(calls[0].header("content-type"), "");
  // A service that is not there is no error either.
  signin::revoke("http://127.0.0.1:" + std::to_string(parvisel::test::closed_port()), "t");
}

TEST(SigninBrowser, OpensThroughThePlatformOpener) {
  std::vector<std::string> opened;
  auto previous = parvisel::platform::replace_opener([&](std::string_view address) {
    opened.emplace_back(address);
    // True for the first address and false for the second, which shows that open_browser passes on
    // the opener's own result.
    return opened.size() == 1;
  });
  EXPECT_TRUE(signin::open_browser("https://id.example.test/authorize?x=1"));
  EXPECT_FALSE(signin::open_browser("https://second.example.test/"));
  parvisel::platform::replace_opener(std::move(previous));
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://id.example.test/authorize?x=1", "https://second.example.test/"}));
}
