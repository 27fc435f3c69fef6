/*
 * Drives the websocket client against a local test server: address parsing first, then connecting,
 * reading, time-outs, size limits, redirects and TLS. A socket test hands WsServer a lambda that
 * plays the other end of the conversation, connects with ws::Socket::connect and checks what
 * read() gives back. Two kinds of outcome are kept apart: a time-out or an orderly close comes as
 * a Frame with its own kind, while a lost connection or an oversized message comes as an error
 * with a fixed text. Sends in the lambda and reads in the test body must therefore match in order.
 */
#include "core/util/ws.hpp"

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ws_server.hpp"

namespace ws = parvisel::ws;
using parvisel::test::WsServer;
using namespace std::chrono_literals;

TEST(WsUrl, PartsOfAnAddress) {
  struct Case {
    const char* text;
    bool secure;
    const char* host;
    const char* port;
    const char* target;
  };
  // The first case fills in port 80 and the target "/". The second shows that the scheme ignores
  // case and that "#frag" is cut while the query stays. The third loses the brackets around the
  // IPv6 host, and the fourth gets a "/" put before a query that has no path, plus the secure
  // default port 443.
  for (const Case& c : {Case{"ws://example.test", false, "example.test", "80", "/"},
                        Case{"WSS://example.test:8443/a/b?x=1#frag", true, "example.test", "8443", "/a/b?x=1"},
                        Case{"ws://[::1]:9222/devtools/page/1", false, "::1", "9222", "/devtools/page/1"},
                        Case{"wss://relay.test?EIO=4", true, "relay.test", "443", "/?EIO=4"}}) {
    auto url = ws::parse_url(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->secure, c.secure) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
  }
  // In turn: a foreign scheme, no host, a port without a host, port 0, a port above 65535, a user
  // name before the host, and an IPv6 bracket that never closes.
  for (const char* bad : {"http://example.test/", "ws://", "ws://:80/", "ws://host:0/", "ws://host:99999/",
                          "ws://user@host/", "ws://[::1/"}) {
    auto url = ws::parse_url(bad);
    ASSERT_FALSE(url.has_value()) << bad;
    EXPECT_EQ(url.error(), std::string("not a websocket address: ") + bad);
  }
}

TEST(WsSocket, TextBinaryAndCloseRoundTrip) {
  WsServer server([](WsServer::Peer& peer) {
    auto got = peer.read();
    peer.send("echo " + got.value_or("?") + " at " + peer.target());
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would end there and be empty.
    peer.send_binary(std::string("\x00\x01\x02", 3));
    peer.close();
  });
  auto socket = ws::Socket::connect(server.url("/path?q=1"));
  ASSERT_TRUE(socket.has_value()) << socket.error();
  // The server's first act is a read, so nothing would come back without this message.
  ASSERT_TRUE(socket->send_text("hello"));
  auto text = socket->read();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(text->kind, ws::Frame::Kind::Text);
  EXPECT_EQ(text->data, "echo hello at /path?q=1");
  auto binary = socket->read();
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(binary->kind, ws::Frame::Kind::Binary);
  EXPECT_EQ(binary->data, std::string("\x00\x01\x02", 3));
  // An orderly close is a successful read with the kind Close, not an error. From then on the
  // socket counts as closed and a send reports failure.
  auto closed = socket->read();
  ASSERT_TRUE(closed.has_value()) << closed.error();
  EXPECT_EQ(closed->kind, ws::Frame::Kind::Close);
  EXPECT_FALSE(socket->is_open());
  EXPECT_FALSE(socket->send_text("late"));
}

TEST(WsSocket, ReadTimeOutKeepsTheConnection) {
  // The server speaks only after the client's second message, so the first reads must time out.
  WsServer server([](WsServer::Peer& peer) {
    while (auto got = peer.read()) {
      if (*got == "go") peer.send("here");
    }
  });
  auto socket = ws::Socket::connect(server.url());
  ASSERT_TRUE(socket.has_value()) << socket.error();
  socket->set_read_timeout(20ms);
  // Several time-outs in a row show that one leaves the socket usable: had it closed the
  // connection, a later read would fail instead of timing out again.
  for (int i = 0; i < 3; ++i) {
    auto quiet = socket->read();
    ASSERT_TRUE(quiet.has_value()) << quiet.error();
    EXPECT_EQ(quiet->kind, ws::Frame::Kind::Timeout);
    EXPECT_NE(quiet->data.find("timed out"), std::string::npos) << quiet->data;
  }
  ASSERT_TRUE(socket->send_text("go"));
  // Zero lifts the limit instead of making the read return at once. The answer may still be on its
  // way here, and a Timeout frame would fail the check on the data.
  socket->set_read_timeout(0ms);
  auto answer = socket->read();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->data, "here");
}

TEST(WsSocket, AReadOfWhatHasArrivedNeverWaits) {
  WsServer server([](WsServer::Peer& peer) {
    while (auto got = peer.read()) {
      if (*got == "go") peer.send("here");
    }
  });
  auto socket = ws::Socket::connect(server.url());
  ASSERT_TRUE(socket.has_value()) << socket.error();
  // The limit is tiny but not zero, since zero would wait without end.
  socket->set_read_timeout(1us);
  // Nothing comes until "go": a read that waited for something would hang here. How long such a read
  // takes is measured in bench/link_bench.cpp.
  for (int i = 0; i < 100; ++i) {
    auto quiet = socket->read();
    ASSERT_TRUE(quiet.has_value()) << quiet.error();
    ASSERT_EQ(quiet->kind, ws::Frame::Kind::Timeout);
  }
  ASSERT_TRUE(socket->send_text("go"));
  // Once the answer is there, the same read takes it.
  parvisel::Result<ws::Frame> answer = parvisel::fail("nothing read");
  (void)parvisel::test::eventually([&] {
    // A Timeout frame means "not yet" and is tried again; an error or a real frame ends the
    // polling. If the answer never comes, the last Timeout frame stays in place and fails the data
    // check below.
    answer = socket->read();
    return !answer || answer->kind != ws::Frame::Kind::Timeout;
  });
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->data, "here");
}

TEST(WsSocket, LargeMessagesAndTheSizeCap) {
  const std::string big(20u << 20, 'x');  // above the 16 MiB that websocket libraries often default to
  WsServer server([&](WsServer::Peer& peer) {
    peer.send(big);
    // Waiting here keeps the handler from returning while the client is still taking in the 20
    // MiB.
    peer.read();
  });
  auto socket = ws::Socket::connect(server.url());
  ASSERT_TRUE(socket.has_value()) << socket.error();
  auto frame = socket->read();
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->data.size(), big.size());

  ws::Options small;
  // The same server sends its 20 MiB again on this second connection, now against a cap of 1 MiB.
  // Going over the cap also closes the socket, so no later read can start in the middle of the
  // message.
  small.max_message = 1u << 20;
  auto capped = ws::Socket::connect(server.url(), small);
  ASSERT_TRUE(capped.has_value()) << capped.error();
  auto refused = capped->read();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "a websocket message was too large");
  EXPECT_FALSE(capped->is_open());
}

TEST(WsSocket, PiecesOfALargeMessageAndTheCapOverThemAll) {
  // Each repeat is six bytes, so the text ends at exactly 3 MiB. A cut at 1 MiB, byte 1048576, is
  // four bytes into a repeat and lands between the two bytes of the accented letter.
  std::string big;
  while (big.size() < (3u << 20)) big += "caf\u00e9 ";  // two-byte characters fall across pieces too
  WsServer server([&](WsServer::Peer& peer) {
    peer.send(big);
    peer.send("small");
    peer.read();
  });
  ws::Options options;
  options.piece = 1u << 20;
  auto socket = ws::Socket::connect(server.url(), options);
  ASSERT_TRUE(socket.has_value()) << socket.error();
  std::string joined;
  int pieces = 0;
  // The count goes up after the body, so the last piece, the one with more set to false, is
  // counted too.
  for (bool more = true; more; ++pieces) {
    auto frame = socket->read();
    ASSERT_TRUE(frame.has_value()) << frame.error();
    ASSERT_EQ(frame->kind, ws::Frame::Kind::Text);
    EXPECT_LE(frame->data.size(), options.piece);
    joined += frame->data;
    more = frame->more;
  }
  EXPECT_EQ(joined, big);
  // 3 MiB in pieces of at most 1 MiB needs three or more; a piece may come out shorter than the
  // limit.
  EXPECT_GE(pieces, 3);
  // The next message starts afresh, with nothing carried over from the large one.
  auto small = socket->read();
  ASSERT_TRUE(small.has_value()) << small.error();
  EXPECT_EQ(small->data, "small");
  EXPECT_FALSE(small->more);

  // Each piece of 1 MiB is under this cap, but the 3 MiB message is not. Some pieces may be handed
  // out before the total passes 2 MiB, so the loop below reads on until the error turns up.
  options.max_message = 2u << 20;
  auto capped = ws::Socket::connect(server.url(), options);
  ASSERT_TRUE(capped.has_value()) << capped.error();
  auto frame = capped->read();
  while (frame && frame->more) frame = capped->read();
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error(), "a websocket message was too large");
}

TEST(WsSocket, PeerThatDropsTheConnection) {
  WsServer server([](WsServer::Peer& peer) { peer.drop(); });
  auto socket = ws::Socket::connect(server.url());
  ASSERT_TRUE(socket.has_value()) << socket.error();
  // Unlike peer.close() in the round trip above, a dropped connection makes the read itself fail.
  auto lost = socket->read();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), "the websocket connection was closed by the other side");
  EXPECT_FALSE(socket->is_open());
}

TEST(WsSocket, ConnectFailures) {
  const int port = parvisel::test::closed_port();
  auto refused = ws::Socket::connect("ws://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");

  // The gate answers the opening request in place of the websocket handshake, so the client gets a
  // plain HTTP status to report.
  WsServer forbidding([](WsServer::Peer&) {}, {.gate = [](const std::string&) { return WsServer::Answer{403}; }});
  auto declined = ws::Socket::connect(forbidding.url());
  ASSERT_FALSE(declined.has_value());
  EXPECT_EQ(declined.error(),
            "the server at 127.0.0.1:" + std::to_string(forbidding.port()) + " refused the websocket (HTTP 403)");

  // A port that accepts and never answers runs into the connect time-out.
  parvisel::test::SilentPort silent;
  ws::Options quick;
  // The port does accept the connection, so this limit has to cover the wait for the server's
  // reply as well as the connecting.
  quick.connect_timeout = 100ms;
  std::string address = silent.base();
  address.replace(0, 4, "ws");  // http://127.0.0.1:N -> ws://127.0.0.1:N
  auto late = ws::Socket::connect(address + "/", quick);
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();
}

TEST(WsSocket, RedirectsAreFollowedUpToTheLimit) {
  WsServer server([](WsServer::Peer& peer) { peer.send("at " + peer.target()); },
                  {.gate = [](const std::string& target) {
                    // From "/one" the client makes two hops, a 302 and then a 307, which fits the
                    // limit of three. "/three" gets the default answer, which lets the websocket
                    // open. "/loop" points to itself and so passes any limit.
                    if (target == "/one") return WsServer::Answer{302, "/two"};
                    if (target == "/two") return WsServer::Answer{307, "/three"};
                    if (target == "/loop") return WsServer::Answer{301, "/loop"};
                    return WsServer::Answer{};
                  }});
  ws::Options follow;
  follow.max_redirects = 3;
  auto socket = ws::Socket::connect(server.url("/one"), follow);
  ASSERT_TRUE(socket.has_value()) << socket.error();
  EXPECT_EQ(socket->read()->data, "at /three");

  auto looping = ws::Socket::connect(server.url("/loop"), follow);
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error(), "the websocket address redirected more than 3 time(s)");

  auto unfollowed = ws::Socket::connect(server.url("/one"));  // no redirects by default
  ASSERT_FALSE(unfollowed.has_value());
  EXPECT_EQ(unfollowed.error(), "the websocket address redirected more than 0 time(s)");
}

TEST(WsSocket, SecureSocketsCheckTheCertificateAndName) {
  parvisel::test::TempDir dir;
  auto cert = parvisel::test::make_test_cert(dir.path(), "localhost");
  WsServer server([](WsServer::Peer& peer) { peer.send("secret"); }, {.cert_file = cert.cert, .key_file = cert.key});
  const std::string port = std::to_string(server.port());

  ws::Options trusting;
  // The test certificate is handed over as its own authority, so it verifies without the system's
  // list. The next connection leaves this out and must fail.
  trusting.ca_file = cert.cert.string();
  auto socket = ws::Socket::connect("wss://localhost:" + port + "/", trusting);
  ASSERT_TRUE(socket.has_value()) << socket.error();
  EXPECT_EQ(socket->read()->data, "secret");

  auto untrusted = ws::Socket::connect("wss://localhost:" + port + "/");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_NE(untrusted.error().find("certificate verify failed"), std::string::npos) << untrusted.error();

  // The certificate names localhost, not the address.
  auto wrong_name = ws::Socket::connect("wss://127.0.0.1:" + port + "/", trusting);
  ASSERT_FALSE(wrong_name.has_value());
  EXPECT_NE(wrong_name.error().find("certificate verify failed"), std::string::npos) << wrong_name.error();
}

TEST(WsSocket, NoRedirectFromSecureToPlain) {
  parvisel::test::TempDir dir;
  auto cert = parvisel::test::make_test_cert(dir.path(), "localhost");
  // Declared before the secure server because that one's gate refers to it; locals are destroyed
  // in reverse order, so it outlives the gate.
  WsServer plain([](WsServer::Peer& peer) { peer.send("in the clear"); });
  WsServer secure([](WsServer::Peer&) {},
                  {.cert_file = cert.cert, .key_file = cert.key, .gate = [&](const std::string&) {
                     return WsServer::Answer{302, plain.url()};
                   }});
  ws::Options options;
  options.ca_file = cert.cert.string();
  options.max_redirects = 3;
  auto socket = ws::Socket::connect("wss://localhost:" + std::to_string(secure.port()) + "/", options);
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error(), "refused a redirect from wss:// to ws://");
  // The count shows that the refusal comes before any request is made to the plain address.
  EXPECT_EQ(plain.requests(), 0);
}
