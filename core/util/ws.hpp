#pragma once
// The one websocket client (ws:// and wss://). Reads wait at most the socket's read time-out and a
// time-out leaves the connection usable, so one thread can poll a socket between other work.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace parvisel::ws {

struct Options {
  // Redirects of the upgrade answer that are followed; never from wss:// to ws://.
  int max_redirects = 0;
  // Name lookup, connection, TLS and upgrade together.
  std::chrono::milliseconds connect_timeout{30000};
  // Larger messages fail the read (page pictures and DevTools answers can be many megabytes).
  std::size_t max_message = std::size_t{256} << 20;
  // Above zero: a read gives at most this many bytes, so a large message comes in pieces as it arrives
  // and its reader can keep or drop each one (see Frame::more). Zero: every read gives a whole message.
  std::size_t piece = 0;
  // Extra trust anchors (PEM) for wss:// besides the system's; empty: the system's alone.
  std::string ca_file;
};

struct Frame {
  enum class Kind {
    Text,
    Binary,
    Close,    // the peer closed the websocket; data holds its reason text (may be empty)
    Timeout,  // nothing arrived within the read time-out; the socket stays usable
  };
  Kind kind = Kind::Text;
  std::string data;
  // A piece of a Text or Binary message whose rest comes in the next reads (only with Options::piece).
  bool more = false;
};

class Socket {
 public:
  // Opens a websocket to a ws:// or wss:// address (wss checks the peer's certificate and host name).
  static Result<Socket> connect(std::string_view url, const Options& options = {});

  Socket(Socket&&) noexcept;
  Socket& operator=(Socket&&) noexcept;
  ~Socket();

  // Zero or less: reads wait without limit (the starting value). Under a millisecond: a read takes only
  // what has already arrived, without waiting.
  void set_read_timeout(std::chrono::microseconds timeout);

  // One whole message, a close by the peer, or a time-out. An error means the connection is lost.
  Result<Frame> read();
  Status send_text(std::string_view text);

  // Ends the connection without a closing handshake; reads and sends fail afterwards.
  void close();
  bool is_open() const;

 private:
  struct Impl;
  explicit Socket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The parts of a ws:// or wss:// address.
struct Url {
  bool secure = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;  // always set: the default port when the address has none
  std::string target;  // path and query, at least "/"
};
Result<Url> parse_url(std::string_view url);

}  // namespace parvisel::ws
