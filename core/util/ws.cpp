/*
 * Blocking WebSocket client built on asynchronous operations: a call starts one and runs a private
 * io_context on the calling thread until the completion handler sets a flag, so nothing progresses
 * between calls. Connecting goes through address parsing, name lookup, TCP, TLS where the address
 * asks for it, and the WebSocket handshake; a redirect starts over with a new Impl. A read that
 * times out stays pending and a later read picks up its result. Once the connection fails or is
 * closed, the socket counts as closed and further reads and sends fail.
 */
#include "core/util/ws.hpp"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <variant>

namespace parvisel::ws {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Puts back the brackets that parse_url took off an IPv6 literal and leaves out the scheme's
// default port: host "::1" with port "8080" gives "[::1]:8080", while a secure host on "443"
// stands alone.
std::string host_header(const Url& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  const bool default_port = url.port == (url.secure ? "443" : "80");
  return default_port ? host : host + ":" + url.port;
}

// The address a redirect points to; http(s) addresses count as ws(s).
Result<Url> follow(const Url& from, std::string_view location) {
  // One leading slash means a path on the same server, so scheme, host and port carry over.
  // "//host/x" names another server and falls through to parse_url, which refuses it for want of a
  // scheme.
  if (!location.empty() && location.front() == '/' && (location.size() < 2 || location[1] != '/')) {
    Url next = from;
    next.target = std::string(location.substr(0, location.find('#')));
    return next;
  }
  std::string absolute(location);
  if (starts_with_nocase(absolute, "https://"))
    absolute = "wss://" + absolute.substr(8);
  else if (starts_with_nocase(absolute, "http://"))
    absolute = "ws://" + absolute.substr(7);
  auto next = parse_url(absolute);
  if (!next) return fail("the websocket was redirected to an address it cannot follow");
  // Moving up from ws to wss is allowed. A path-only redirect returned earlier needs no such test,
  // as it keeps the secure flag.
  if (from.secure && !next->secure) return fail("refused a redirect from wss:// to ws://");
  return next;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  auto bad = [&] { return fail("not a websocket address: " + std::string(text)); };
  Url url;
  std::string_view rest;
  if (starts_with_nocase(text, "wss://")) {
    url.secure = true;
    rest = text.substr(6);
  } else if (starts_with_nocase(text, "ws://")) {
    rest = text.substr(5);
  } else {
    return bad();
  }
  // The fragment goes first, so that a slash or question mark inside it cannot be taken for the
  // start of the target. Without a '#', find gives npos and the whole rest stays.
  rest = rest.substr(0, rest.find('#'));
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Refused, since user information would otherwise end up as part of the host.
  if (authority.find('@') != std::string_view::npos) return bad();

  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad();
      port = after.substr(1);
    }
  } else {
    // The last colon separates the port, so an IPv6 literal has to come in brackets; without them
    // its final group would be read as a port.
    size_t colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return bad();
  if (port.empty()) {
    url.port = url.secure ? "443" : "80";
  } else {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The ptr test refuses trailing characters, as in "80x", and the range test leaves 1 to 65535.
    if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) return bad();
    // Written back from the number, so "0443" becomes "443" and host_header's text comparison
    // recognises the default port.
    url.port = std::to_string(value);
  }
  url.target = target.empty() ? "/" : std::string(target);
  if (url.target.front() == '?') url.target.insert(0, "/");
  return url;
}

// The state of one connection attempt and of the connection it becomes. Handlers hold its address,
// so it lives on the heap and stays put when the Socket is moved.
struct Socket::Impl {
  // Declared first so it outlives the streams that use it.
  net::io_context ioc;
  std::optional<ssl::context> tls_context;
  // Holds monostate until the lookup has succeeded; with_stream may be called only after that, as
  // std::get throws on monostate.
  std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> stream;

  // Zero means that a read waits without limit.
  std::chrono::microseconds read_timeout{0};
  // Largest number of bytes asked for in one read; zero reads whole messages.
  std::size_t piece = 0;
  bool open = false;
  bool reading = false;  // one read stays pending across calls until it completes
  bool read_done = false;
  error_code read_error;
  // A pending read writes here, so its content may be used only once read_done is set.
  beast::flat_buffer buffer;

  template <class F>
  decltype(auto) with_stream(F&& f) {
    if (auto* plain = std::get_if<std::unique_ptr<PlainWs>>(&stream)) return f(**plain);
    return f(*std::get<std::unique_ptr<TlsWs>>(stream));
  }

  // Runs the io_context until the flag is set; false when the deadline passed first.
  bool run_until(const bool& flag, std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (!flag) {
      // An io_context that has run out of work stays stopped, and run_one would return at once
      // without this restart. One handler may also be only a step of the operation, hence the
      // loop.
      ioc.restart();
      if (deadline) {
        auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) return false;
        ioc.run_one_for(*deadline - now);
      } else if (ioc.run_one() == 0) {
        // No handler ran and no work is left that could set the flag, so this returns false
        // instead of looping forever.
        return flag;
      }
    }
    return true;
  }

  // Runs only the work that is ready now; false when the flag is still unset afterwards.
  bool run_ready(const bool& flag) {
    ioc.restart();
    while (!flag && ioc.poll_one() > 0) {
    }
    return flag;
  }

  // Ends the connection without a WebSocket close frame. Closing the socket aborts a pending read,
  // whose handler then runs in poll while this object is still whole. Calling it again does no
  // harm.
  void drop() {
    if (!std::holds_alternative<std::monostate>(stream)) {
      error_code ignored;
      with_stream([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
      // Let the aborted read finish while the stream it refers to still exists.
      ioc.restart();
      ioc.poll();
    }
    open = false;
    reading = false;
  }

  ~Impl() { drop(); }

  // Success has two forms: either open is true, or redirect holds the next address and this Impl
  // is of no further use.
  Status connect(const Url& url, const Options& options, std::optional<Url>& redirect);
};

namespace {

// The first two codes both mean that the peer ended the connection without a WebSocket close
// frame; a proper close is handled in read().
std::string lost_text(const error_code& ec) {
  if (ec == net::error::eof || ec == beast::http::error::end_of_stream)
    return "the websocket connection was closed by the other side";
  if (ec == websocket::error::message_too_big) return "a websocket message was too large";
  return "the websocket connection broke: " + ec.message();
}

}  // namespace

Status Socket::Impl::connect(const Url& url, const Options& options, std::optional<Url>& redirect) {
  // One point in time bounds all the steps: with a limit of 10 s, a lookup that takes 4 s leaves 6
  // s for the rest. A redirect gets a new deadline, as it calls connect again.
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  bool done = false;
  error_code ec;
  auto timed_out = [&] { return "connecting to " + host_header(url) + " timed out"; };

  // The lookup may finish after a time-out, so its result lives as long as its handler.
  struct Lookup {
    bool done = false;
    error_code ec;
    tcp::resolver::results_type endpoints;
  };
  auto lookup = std::make_shared<Lookup>();
  tcp::resolver resolver(ioc);
  resolver.async_resolve(url.host, url.port, [lookup](error_code e, tcp::resolver::results_type r) {
    lookup->ec = e;
    lookup->endpoints = std::move(r);
    lookup->done = true;
  });
  // The resolver has no timer, so the deadline is kept here; the later steps leave it to the TCP
  // stream and pass nullopt.
  if (!run_until(lookup->done, deadline)) {
    resolver.cancel();
    return fail(timed_out());
  }
  if (lookup->ec) return fail("cannot look up " + url.host + ": " + lookup->ec.message());
  const tcp::resolver::results_type& endpoints = lookup->endpoints;

  if (url.secure) {
    tls_context.emplace(ssl::context::tls_client);
    tls_context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    error_code trust_error;
    // Both report through trust_error; what they also return is the same code.
    // NOLINTNEXTLINE(bugprone-unused-return-value): the same code lands in trust_error, checked below
    (void)tls_context->set_default_verify_paths(trust_error);
    // The file's certificates are added to the default ones rather than replacing them.
    if (!options.ca_file.empty()) {
      // NOLINTNEXTLINE(bugprone-unused-return-value): the same code lands in trust_error, checked next
      (void)tls_context->load_verify_file(options.ca_file, trust_error);
      if (trust_error) return fail("cannot read the trusted certificates: " + trust_error.message());
    }
    tls_context->set_verify_mode(ssl::verify_peer);
    // Stored in the member before connecting, so that drop() can close the socket whichever later
    // step fails.
    stream = std::make_unique<TlsWs>(ioc, *tls_context);
  } else {
    stream = std::make_unique<PlainWs>(ioc);
  }

  return with_stream([&](auto& ws) -> Status {
    auto& tcp_layer = beast::get_lowest_layer(ws);
    // Covers the TCP connect, the TLS handshake and the WebSocket handshake alike: past it the
    // pending operation ends with beast::error::timeout.
    tcp_layer.expires_at(deadline);
    done = false;
    tcp_layer.async_connect(endpoints, [&](error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!run_until(done, std::nullopt)) ec = net::error::operation_aborted;
    if (ec == beast::error::timeout) return fail(timed_out());
    if (ec) return fail("cannot connect to " + host_header(url) + ": " + ec.message());
    // A masked frame goes out in pieces; without this each message over a few kilobytes waited for
    // the other side's delayed acknowledgement (about 40 ms). A socket that refuses it still works.
    error_code ignored;
    tcp_layer.socket().set_option(tcp::no_delay(true), ignored);

    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(ws)>, TlsWs>) {
      auto& tls = ws.next_layer();
      error_code not_an_address;
      net::ip::make_address(url.host, not_an_address);
      // SNI carries names only, never address literals.
      if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
        return fail("cannot set up TLS for " + url.host);
      // verify_peer checks the certificate's chain; this also ties it to the host asked for. It
      // has to be set before the handshake starts.
      tls.set_verify_callback(ssl::host_name_verification(url.host));
      done = false;
      tls.async_handshake(ssl::stream_base::client, [&](error_code e) {
        ec = e;
        done = true;
      });
      if (!run_until(done, std::nullopt)) ec = net::error::operation_aborted;
      if (ec == beast::error::timeout) return fail(timed_out());
      if (ec) return fail("the secure connection to " + host_header(url) + " failed: " + ec.message());
    }

    ws.read_message_max(options.max_message);
    websocket::response_type answer;
    done = false;
    ws.async_handshake(answer, host_header(url), url.target, [&](error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until(done, std::nullopt)) ec = net::error::operation_aborted;
    if (ec == beast::error::timeout) return fail(timed_out());
    // The server answered with ordinary HTTP instead of switching protocols. A 3xx with a Location
    // is a redirect; one without, such as a plain 304, is reported as a refusal.
    if (ec == websocket::error::upgrade_declined) {
      const unsigned status = answer.result_int();
      auto location = answer.find(http::field::location);
      if (status >= 300 && status < 400 && location != answer.end()) {
        auto next = PARVISEL_TRY(follow(url, std::string_view(location->value().data(), location->value().size())));
        redirect = next;
        return {};
      }
      return fail("the server at " + host_header(url) + " refused the websocket (HTTP " + std::to_string(status) + ")");
    }
    if (ec) return fail("the websocket handshake with " + host_header(url) + " failed: " + ec.message());
    // Without this the connect deadline would stay armed and break off reads and writes on the
    // open connection.
    tcp_layer.expires_never();
    open = true;
    return {};
  });
}

Socket::Socket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&&) noexcept = default;
Socket::~Socket() = default;

Result<Socket> Socket::connect(std::string_view address, const Options& options) {
  auto url = parse_url(address);
  if (!url) return fail(url.error());
  try {
    for (int redirects = 0;; ++redirects) {
      // Each address gets its own Impl, and the previous one closes its socket when it goes out of
      // scope.
      auto impl = std::make_unique<Impl>();
      impl->piece = options.piece;
      std::optional<Url> redirect;
      PARVISEL_TRY(impl->connect(*url, options, redirect));
      if (!redirect) return Socket(std::move(impl));
      // With max_redirects at 2, two redirects are followed and a third fails, after three
      // connections in all.
      if (redirects >= options.max_redirects)
        return fail("the websocket address redirected more than " + std::to_string(options.max_redirects) + " time(s)");
      url = std::move(*redirect);
    }
  } catch (const std::exception& e) {
    return fail(std::string("cannot open the websocket: ") + e.what());
  }
}

void Socket::set_read_timeout(std::chrono::microseconds timeout) {
  // A year is "without limit" in practice and keeps the deadline arithmetic far from overflow.
  constexpr std::chrono::microseconds cap = std::chrono::hours(24 * 365);
  if (impl_) impl_->read_timeout = std::min(timeout, cap);
}

bool Socket::is_open() const { return impl_ && impl_->open; }

// A time-out comes back as a Timeout frame, not as a failure: the connection stays open and the
// pending read goes on, so the caller can simply call again without losing data.
Result<Frame> Socket::read() {
  if (!is_open()) return fail("the websocket is closed");
  Impl& s = *impl_;
  try {
    // A stream allows one read at a time, so a read left over from a time-out is waited for
    // instead of starting another.
    if (!s.reading) {
      s.reading = true;
      s.read_done = false;
      auto done = [&s](error_code e, std::size_t) {
        s.read_error = e;
        s.read_done = true;
      };
      s.with_stream([&](auto& ws) {
        if (s.piece > 0)
          ws.async_read_some(s.buffer, s.piece, done);
        else
          ws.async_read(s.buffer, done);
      });
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (s.read_timeout.count() > 0) deadline = std::chrono::steady_clock::now() + s.read_timeout;
    // A limit under a millisecond takes only what is ready and does not wait: 500 µs polls once
    // through the ready handlers, and its time-out text says "0 ms".
    const bool ready_only = s.read_timeout.count() > 0 && s.read_timeout < std::chrono::milliseconds(1);
    if (!(ready_only ? s.run_ready(s.read_done) : s.run_until(s.read_done, deadline)))
      return Frame{Frame::Kind::Timeout,
                   "the read timed out after " +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s.read_timeout).count()) +
                       " ms"};
    s.reading = false;
    // The peer's close is an ordinary result that carries its reason. The reason is copied before
    // drop(), and the next read fails as closed.
    if (s.read_error == websocket::error::closed) {
      std::string reason = s.with_stream([](auto& ws) { return std::string(ws.reason().reason.c_str()); });
      s.drop();
      return Frame{Frame::Kind::Close, std::move(reason)};
    }
    if (s.read_error) {
      std::string text = lost_text(s.read_error);
      s.drop();
      return fail(text);
    }
    Frame frame;
    frame.kind = s.with_stream([](auto& ws) { return ws.got_text(); }) ? Frame::Kind::Text : Frame::Kind::Binary;
    // Set when the message continues in the next frame, which happens when piece limits the reads.
    frame.more = s.with_stream([](auto& ws) { return !ws.is_message_done(); });
    frame.data = beast::buffers_to_string(s.buffer.data());
    // Reads append to the buffer, so it is emptied to keep these bytes out of the next frame.
    s.buffer.consume(s.buffer.size());
    return frame;
  } catch (const std::exception& e) {
    s.drop();
    return fail(std::string("the websocket connection broke: ") + e.what());
  }
}

// Sends one text message and blocks without a time limit until it is written. A pending read may
// complete in the meantime, as both share the io_context; its result waits in Impl for the next
// read().
Status Socket::send_text(std::string_view text) {
  if (!is_open()) return fail("the websocket is closed");
  Impl& s = *impl_;
  try {
    bool done = false;
    error_code ec;
    s.with_stream([&](auto& ws) {
      ws.text(true);
      ws.async_write(net::buffer(text.data(), text.size()), [&](error_code e, std::size_t) {
        ec = e;
        done = true;
      });
    });
    if (!s.run_until(done, std::nullopt)) ec = net::error::operation_aborted;
    if (ec) {
      std::string message = lost_text(ec);
      s.drop();
      return fail(message);
    }
    return {};
  } catch (const std::exception& e) {
    s.drop();
    return fail(std::string("the websocket connection broke: ") + e.what());
  }
}

// A read still pending is aborted and its data lost; on a moved-from Socket this does nothing.
void Socket::close() {
  if (impl_) impl_->drop();
}

}  // namespace parvisel::ws
