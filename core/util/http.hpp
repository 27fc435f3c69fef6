#pragma once
// The one HTTP client of the core, on libcurl: agents with their own time-outs, whole answers and
// answers read line by line as they arrive. TLS is always verified; only http and https are spoken;
// redirects are not followed; addresses on this computer's loopback never go through a proxy. Failures
// come back in plain words, never in curl's own sentences.
// A POST is sent at most once: when a reused connection dies before its answer the call fails, as on a
// fresh connection. A GET, which changes nothing, may go out again on a fresh connection then.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::http {

using std::chrono::milliseconds;

// Zero means "none" for every limit.
struct Limits {
  milliseconds connect{0};  // to have the connection (TLS included)
  milliseconds silence{0};  // no byte of the answer for this long
  milliseconds overall{0};  // the whole call, connecting included
};

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// An answer with a status below 400.
struct Response {
  long status = 0;
  std::string body;
};

// A failed call: either no usable answer (status 0, text says why) or an answer with status 400 or
// above, whose body is kept.
struct Error {
  long status = 0;
  std::string text;
  std::string body;
};

template <class T>
using Outcome = Expected<T, Error>;

// An answer body, handed out line by line while it arrives.
class Stream {
 public:
  struct Impl;
  explicit Stream(std::unique_ptr<Impl> impl);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next line without its "\n" and without one "\r" right before it; nullopt at the end of the
  // body (a last line without "\n" still comes out first). Fails on a broken connection, the agent's
  // silence limit, a set stop flag, a line longer than the cap, or a line that is not valid UTF-8;
  // after a failure every further read fails too.
  Result<std::optional<std::string>> read_line();
  // As read_line, with max in place of the line cap (never above it): a reader that keeps earlier
  // lines can bound the line still arriving by what it has left. line_too_long tells the failure.
  Result<std::optional<std::string>> read_line(std::size_t max);

  long status() const;

  // Ends the transfer and drops the connection; reads fail afterwards.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

// Longest line a Stream hands out; longer ones fail the read.
inline constexpr std::size_t kMaxLine = std::size_t{32} << 20;
// The failure of a read whose line was longer than its cap.
bool line_too_long(std::string_view failure);

// Largest whole answer body kept; a larger one fails the call.
inline constexpr std::size_t kMaxBody = std::size_t{64} << 20;

// Safe to share between threads; keeps finished connections for reuse.
class Agent {
 public:
  explicit Agent(Limits limits);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  const Limits& limits() const { return limits_; }

  // A set stop flag ends the call within a fraction of a second.
  Outcome<Response> get(std::string_view url, const Headers& headers, const std::atomic<bool>* stop = nullptr) const;
  // Sends the value as compact JSON with content type application/json.
  Outcome<Response> post_json(std::string_view url, const Headers& headers, const Json& body,
                              const std::atomic<bool>* stop = nullptr) const;
  // A POST without a body.
  Outcome<Response> post_empty(std::string_view url, const Headers& headers,
                               const std::atomic<bool>* stop = nullptr) const;
  // A PUT without a body (sent at most once, as a POST).
  Outcome<Response> put_empty(std::string_view url, const Headers& headers,
                              const std::atomic<bool>* stop = nullptr) const;
  // A GET that keeps the first `keep` bytes of the body (keep > 0) and stops reading there, so a
  // longer body comes back cut rather than failing the call.
  Outcome<Response> get_prefix(std::string_view url, const Headers& headers, std::size_t keep,
                               const std::atomic<bool>* stop = nullptr) const;
  // A GET whose body is read as it arrives. An answer of status 400 or above is read whole and
  // returned as an Error with its body.
  Outcome<std::unique_ptr<Stream>> open(std::string_view url, const Headers& headers,
                                        const std::atomic<bool>* stop = nullptr) const;

  struct Pool;

 private:
  Limits limits_;
  std::unique_ptr<Pool> pool_;
};

// "Bearer " + token as an authorization header.
Header bearer(std::string_view token);

// Percent-encodes everything except A-Z a-z 0-9 "-" "." "_" "~", for a query value or one path segment.
std::string percent_encode(std::string_view text);

// The text with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view base);

}  // namespace parvisel::http
