/*
 * Performs HTTP calls on libcurl's multi interface, driven on the calling thread. An Agent method
 * makes a Transfer, whose start sets the options and whose drive runs curl in short steps while
 * static callbacks collect status and body. For whole answers, conclude turns the final state into
 * a Response or an Error, and the Transfer's destructor returns the handles to the Agent's pool or
 * destroys them. A Stream instead keeps its Transfer alive and drives it further whenever
 * read_line finds no complete line in the buffer. The pool is the state that calls of one Agent
 * share, and a mutex guards it.
 */
#include "core/util/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::http {

using Clock = std::chrono::steady_clock;

namespace {

// Longest wait for socket activity between looks at the stop flag and the silence limit.
constexpr milliseconds kStep{100};
// Pairs given back beyond this number are destroyed together with their open connections.
constexpr std::size_t kIdleKept = 8;

// Runs curl's process-wide setup once, however many Agents are made. The Agent constructor calls
// it, so it precedes the creation of handles in take and open.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Picks the shortest fitting unit: 250 gives "250 ms", 2000 gives "2 s" and 1500 gives "1.5 s".
std::string duration_text(milliseconds ms) {
  const long long n = ms.count();
  if (n < 1000) return std::to_string(n) + " ms";
  if (n % 1000 == 0) return std::to_string(n / 1000) + " s";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(n) / 1000.0);
  return buf;
}

// The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal would
// end before it. A line break inside a value would start a new header line on the wire.
bool header_safe(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Uses curl's own URL parser, so the host is the one curl would connect to. Gives an empty string
// when the address cannot be parsed. The parser hands out an allocated copy, which has to go back
// through curl_free.
std::string host_of(std::string_view url) {
  std::string host;
  CURLU* u = curl_url();
  if (u == nullptr) return host;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h != nullptr) host = h;
    curl_free(h);
  }
  curl_url_cleanup(u);
  return host;
}

// The bracketed form is needed because curl's URL parser returns an IPv6 host with its brackets.
bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// A plain pair of pointers without a destructor: copies name the same handles, so exactly one
// holder must end up passing them to destroy or to the pool.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// Accepts a pair with either half missing, as happens when one of the two curl inits fails. The
// easy handle must already be detached from the multi handle.
void destroy(Handles h) {
  if (h.easy != nullptr) curl_easy_cleanup(h.easy);
  if (h.multi != nullptr) curl_multi_cleanup(h.multi);
}

}  // namespace

// Idle handle pairs; each multi handle keeps the connections its last transfer left open.
struct Agent::Pool {
  std::mutex mu;
  std::vector<Handles> idle;

  // Takes no lock, so no call may still be using the pool. The Agent's methods keep their Transfer
  // local, which means its pool pointer is gone once they return.
  ~Pool() {
    for (Handles h : idle) destroy(h);
  }

  // Hands out the pair given back last, whose connection is the likeliest to be still open. New
  // pairs are made outside the lock so other threads need not wait, and may hold nulls, which
  // start checks.
  Handles take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Handles h = idle.back();
        idle.pop_back();
        // Clears the options of the previous call, among them callback pointers to a Transfer that
        // no longer exists. The open connections survive because the multi handle holds them.
        curl_easy_reset(h.easy);
        return h;
      }
    }
    return {curl_easy_init(), curl_multi_init()};
  }

  void give(Handles h) {
    std::lock_guard lock(mu);
    if (idle.size() < kIdleKept) {
      idle.push_back(h);
      return;
    }
    destroy(h);
  }
};

namespace {

// One transfer of one easy handle, driven through its own multi handle so that the stop flag and the
// silence limit are looked at every step.
class Transfer {
 public:
  // Takes over the handles. A null pool means they are destroyed at the end instead of being kept
  // for reuse.
  Transfer(Handles handles, const Limits& limits, const std::atomic<bool>* stop, Agent::Pool* pool)
      : h_(handles), limits_(limits), stop_(stop), pool_(pool) {}

  ~Transfer() { finish(); }

  // Curl holds this object's address as callback data, and a copy would release the same handles
  // twice, so the object must stay where it was built.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // A null post_body makes a GET; a non-null one, even if empty, makes a POST, or a PUT when put
  // is set. An Error returned here means nothing was sent, and the destructor still cleans up.
  std::optional<Error> start(std::string_view url, const Headers& headers, const std::string* post_body,
                             bool put = false) {
    if (h_.easy == nullptr || h_.multi == nullptr) return Error{0, "out of memory", {}};
    for (const Header& hd : headers) {
      if (hd.name.empty() || !header_safe(hd.name) || !header_safe(hd.value) || hd.name.find(':') != std::string::npos)
        return Error{0, "a request header holds a line break or another character headers cannot carry", {}};
    }
    url_ = std::string(url);
    CURL* e = h_.easy;
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    // Keeps curl from using signals for its time-outs, which would not work in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx answer therefore reaches the caller as an ordinary Response with that status.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // A proxy named in the environment must never see, or break, talk with this computer itself.
    if (is_loopback(host_of(url_))) curl_easy_setopt(e, CURLOPT_PROXY, "");
    // Curl itself enforces the connect and overall limits; the silence limit is enforced in drive.
    if (limits_.connect.count() > 0)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    if (limits_.overall.count() > 0)
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.overall.count()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    for (const Header& hd : headers) {
      // In curl's header list "name:" with nothing after it removes a header, while "name;" sends
      // it with an empty value. So an empty value for x-a is written as "x-a;".
      const std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
      list_ = curl_slist_append(list_, line.c_str());
    }
    if (post_body != nullptr) {
      // Curl does not copy the data given as CURLOPT_POSTFIELDS, so the body is kept in this
      // object until the transfer is over.
      post_ = *post_body;
      // No "Expect: 100-continue" round trip before larger bodies.
      list_ = curl_slist_append(list_, "Expect:");
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // Replaces only the method word; the request is otherwise handled as a POST, including the
      // guard against sending it twice.
      if (put) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, post_.data());
      // An empty POST carries no content type (curl would otherwise claim a form).
      if (post_.empty()) list_ = curl_slist_append(list_, "Content-Type:");
      // curl sends a request again on a fresh connection when a reused one dies before any answer;
      // the service may already have acted on the first, so a POST goes out at most once.
      curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_request);
      curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    }
    // Set after the last append, since the first append is what gives the list its address. Curl
    // keeps the pointer, so the list must live until finish.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list_);
    // The silence clock starts here, so connecting and sending count as silence until the first
    // byte of the answer.
    last_byte_ = Clock::now();
    if (curl_multi_add_handle(h_.multi, e) != CURLM_OK) return Error{0, "the request could not be started", {}};
    added_ = true;
    return std::nullopt;
  }

  // Lets the transfer work until `enough` holds, it has ended, or a limit or the stop flag ends it.
  template <class Pred>
  void drive(Pred enough) {
    // Each round lets curl work, collects its result, then checks the predicate, the stop flag and
    // the silence limit before waiting. It can be called repeatedly to carry a transfer further,
    // and does nothing once the transfer has ended.
    while (!ended_) {
      int running = 0;
      // The callbacks run inside this call, on this thread, so the body needs no lock. Coming
      // before the silence check, it lets bytes that arrived while a stream's reader was busy
      // reset the clock first.
      if (curl_multi_perform(h_.multi, &running) != CURLM_OK) {
        end_with("the request failed inside the network library");
        return;
      }
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(h_.multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          code_ = m->data.result;
          ended_ = true;
        }
      }
      // Checked before the stop flag, so an answer that is already complete counts even if the
      // flag was set meanwhile.
      if (ended_ || enough()) return;
      if (stop_ != nullptr && stop_->load()) {
        end_with("the request was stopped");
        return;
      }
      milliseconds wait = kStep;
      if (limits_.silence.count() > 0) {
        const auto quiet = std::chrono::duration_cast<milliseconds>(Clock::now() - last_byte_);
        if (quiet >= limits_.silence) {
          end_with("the read timed out: nothing arrived for " + duration_text(limits_.silence));
          return;
        }
        // Wakes up when the limit falls due: with a limit of 250 ms and 180 ms of quiet, the wait
        // is 70 ms instead of 100.
        wait = std::min(wait, limits_.silence - quiet);
      }
      long curl_wait = -1;
      curl_multi_timeout(h_.multi, &curl_wait);
      // A negative value means curl has no timer pending; otherwise its own deadline may shorten
      // the wait.
      if (curl_wait >= 0) wait = std::min(wait, milliseconds(curl_wait));
      // Unlike curl_multi_wait, this call sleeps even when curl has no socket yet, for instance
      // during a name lookup, so the loop does not spin.
      curl_multi_poll(h_.multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 0)), nullptr);
    }
  }

  bool ended() const { return ended_; }
  bool headers_done() const { return headers_done_; }
  // A failure set by end_with leaves code_ at CURLE_OK, so own_failure_ has to be checked as well.
  bool ok() const { return ended_ && code_ == CURLE_OK && own_failure_.empty(); }
  long status() const { return status_; }
  std::string& body() { return body_; }
  void set_body_cap(std::size_t cap) { body_cap_ = cap; }
  std::size_t body_size() const { return body_.size(); }

  // The failure in plain words; only meaningful once ended and not ok.
  std::string failure_text() const {
    if (!own_failure_.empty()) return own_failure_;
    // The same words as a fresh connection that closes unanswered: the outcome is unknown alike.
    if (resend_refused_) return "the server closed the connection without answering";
    int os = 0;
    {
      long err = 0;
      if (curl_easy_getinfo(h_.easy, CURLINFO_OS_ERRNO, &err) == CURLE_OK) os = static_cast<int>(err);
    }
    const std::string os_text = os != 0 ? ": " + os_error_text(os) : std::string();
    switch (code_) {
      case CURLE_UNSUPPORTED_PROTOCOL: return "the address does not use http or https";
      case CURLE_URL_MALFORMAT: return "the address is not valid";
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: {
        const std::string host = host_of(url_);
        return host.empty() ? "the name lookup failed" : "the name lookup for " + host + " failed";
      }
      case CURLE_COULDNT_CONNECT: return "could not connect to the server" + os_text;
      case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connect_time = 0;
        long sent = 0;
        curl_easy_getinfo(h_.easy, CURLINFO_CONNECT_TIME_T, &connect_time);
        curl_easy_getinfo(h_.easy, CURLINFO_REQUEST_SIZE, &sent);
        // Curl reports one code for both time-outs, so this tells them apart. With connect 5 s and
        // overall 30 s, a call that never connected names the 5 s; with overall 3 s, it names the
        // 3 s, as that limit struck first.
        const bool connected = connect_time > 0 || sent > 0;
        if (!connected && limits_.connect.count() > 0 &&
            (limits_.overall.count() == 0 || limits_.connect <= limits_.overall))
          return "could not connect in time: the connection timed out after " + duration_text(limits_.connect);
        if (limits_.overall.count() > 0) return "the request timed out after " + duration_text(limits_.overall);
        return "the request timed out";
      }
      case CURLE_GOT_NOTHING: return "the server closed the connection without answering";
      case CURLE_PARTIAL_FILE: return "the connection closed before the answer was complete";
      case CURLE_RECV_ERROR: return "the connection broke while reading" + os_text;
      case CURLE_SEND_ERROR: return "the connection broke while sending" + os_text;
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
      case CURLE_BAD_CONTENT_ENCODING: return "the server's answer was not valid HTTP";
      case CURLE_PEER_FAILED_VERIFICATION:
        return "the secure connection failed: the server's certificate could not be verified";
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_USE_SSL_FAILED:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_SHUTDOWN_FAILED: return "the secure connection could not be set up";
      case CURLE_OUT_OF_MEMORY: return "out of memory";
      case CURLE_WRITE_ERROR: return "the answer could not be kept";
      default: return "the request failed (network error " + std::to_string(static_cast<int>(code_)) + ")";
    }
  }

  // Detaches the handle; a transfer that ended cleanly gives its handles (and connection) back.
  void finish() {
    // Reached when no easy handle was made, and on repeated calls, since h_ is emptied at the end.
    // That makes an explicit finish followed by the destructor harmless.
    if (h_.easy == nullptr) {
      destroy(h_);
      h_ = {};
      return;
    }
    // The easy handle must leave the multi handle before either is cleaned up or kept for reuse.
    if (added_) curl_multi_remove_handle(h_.multi, h_.easy);
    added_ = false;
    // Drops curl's pointer to the list before the list is freed.
    curl_easy_setopt(h_.easy, CURLOPT_HTTPHEADER, nullptr);
    if (list_ != nullptr) curl_slist_free_all(list_);
    list_ = nullptr;
    // Depends on the transfer, not the status: a completely read 404 still gives its connection
    // back, while a stopped or cut transfer does not.
    if (pool_ != nullptr && ok()) {
      pool_->give(h_);
    } else {
      destroy(h_);
    }
    h_ = {};
  }

 private:
  void end_with(std::string text) {
    own_failure_ = std::move(text);
    ended_ = true;
  }

  // Curl calls this on a ready connection just before sending the request. The first call passes;
  // a second one would be a resend, so it is aborted and noted for failure_text.
  static int on_request(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->requests_++ == 0) return CURL_PREREQFUNC_OK;
    self->resend_refused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t n = size * count;
    self->last_byte_ = Clock::now();
    self->headers_done_ = true;
    // With a cap of 10, 8 bytes held and 5 arriving, 2 are kept and the transfer ends. A body of
    // exactly 10 bytes passes without setting over_cap_.
    if (self->body_cap_ != 0 && self->body_.size() + n > self->body_cap_) {
      self->body_.append(data, self->body_cap_ - self->body_.size());
      self->over_cap_ = true;
      return 0;  // ends the transfer
    }
    self->body_.append(data, n);
    return n;
  }

  // Curl passes one header line per call, with its line ending still attached.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t n = size * count;
    self->last_byte_ = Clock::now();
    std::string_view line(data, n);
    // Each status line starts a new answer, so the status of an interim one is overwritten. From
    // "HTTP/1.1 404 Not Found" the digits after the first space give 404.
    if (line.starts_with("HTTP/")) {
      const size_t sp = line.find(' ');
      long code = 0;
      if (sp != std::string_view::npos) {
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + (line[i] - '0');
      }
      self->status_ = code;
      self->headers_done_ = false;
    } else if (line == "\r\n" || line == "\n") {
      // Interim answers (100 Continue) are followed by the real one.
      if (self->status_ >= 200) self->headers_done_ = true;
    }
    return n;
  }

 public:
  bool over_cap() const { return over_cap_; }

 private:
  Handles h_;
  Limits limits_;
  // Borrowed and may be null; the flag must outlive the transfer, which for a Stream means as long
  // as it is being read.
  const std::atomic<bool>* stop_;
  Agent::Pool* pool_;
  std::string url_;
  std::string post_;
  curl_slist* list_ = nullptr;
  bool added_ = false;
  bool ended_ = false;
  bool headers_done_ = false;
  bool over_cap_ = false;
  int requests_ = 0;
  bool resend_refused_ = false;
  // Curl's result, meaningful only once ended_ is set and own_failure_ is empty.
  CURLcode code_ = CURLE_OK;
  std::string own_failure_;
  // Stays 0 until a status line arrives.
  long status_ = 0;
  std::string body_;
  // Zero means no cap, which is how a successful stream runs.
  std::size_t body_cap_ = 0;
  Clock::time_point last_byte_;
};

// A whole call: the answer, or the failure with the body of an error answer.
Outcome<Response> conclude(Transfer& t) {
  // An error status is reported even when its body was cut at the cap. If the connection broke
  // midway instead, the call falls through to a status 0 failure.
  if (t.status() >= 400 && (t.ok() || t.over_cap())) return std::unexpected(Error{t.status(), {}, std::move(t.body())});
  // Has to precede the general failure, because a transfer ended by the cap looks to curl like a
  // write error.
  if (t.over_cap())
    return std::unexpected(Error{0, "the answer was larger than " + std::to_string(kMaxBody >> 20) + " MiB", {}});
  if (!t.ok()) return std::unexpected(Error{0, t.failure_text(), {}});
  return Response{t.status(), std::move(t.body())};
}

}  // namespace

struct Stream::Impl {
  Transfer transfer;
  std::size_t start = 0;  // first byte of the body not handed out yet
  std::size_t scanned = 0;  // bytes from start already known to hold no "\n"
  // Why no further line can be read, also set after a normal end. Later reads fail with this text.
  std::optional<std::string> broken;

  Impl(Handles h, const Limits& limits, const std::atomic<bool>* stop) : transfer(h, limits, stop, nullptr) {}
};

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
Stream::~Stream() = default;

long Stream::status() const { return impl_->transfer.status(); }

// An earlier reason is kept, so closing a broken stream does not hide why it broke.
void Stream::close() {
  if (!impl_->broken) impl_->broken = "the stream was closed";
  impl_->transfer.finish();
}

namespace {
// line_too_long recognises the failure by this prefix, so too_long_text must keep starting with
// it.
constexpr std::string_view kTooLong = "a line of the stream was longer than ";

std::string too_long_text(std::size_t max) {
  // The "32 MiB" is written out by hand and has to change along with kMaxLine.
  if (max == kMaxLine) return std::string(kTooLong) + "32 MiB";
  return std::string(kTooLong) + std::to_string(max) + " bytes";
}
}  // namespace

bool line_too_long(std::string_view failure) { return failure.starts_with(kTooLong); }

Result<std::optional<std::string>> Stream::read_line() { return read_line(kMaxLine); }

Result<std::optional<std::string>> Stream::read_line(std::size_t max) {
  max = std::min(max, kMaxLine);
  Impl& s = *impl_;
  if (s.broken) return fail(*s.broken);
  // Records the reason for later reads and releases the connection at once, not only when the
  // Stream is destroyed.
  auto broken = [&](std::string why) -> Result<std::optional<std::string>> {
    s.broken = why;
    s.transfer.finish();
    return fail(std::move(why));
  };
  auto line_out = [&](std::string line) -> Result<std::optional<std::string>> {
    // Checked on whole lines, because a character of several bytes may be split between two
    // network reads.
    if (!text::valid_utf8(line)) return broken("the stream sent text that is not valid UTF-8");
    return std::optional<std::string>(std::move(line));
  };
  for (;;) {
    std::string& buf = s.transfer.body();
    // Skips the bytes already searched, so a long line arriving in many pieces is not scanned from
    // its beginning each time.
    const size_t nl = buf.find('\n', s.start + s.scanned);
    if (nl != std::string::npos) {
      size_t end = nl;
      // The comparison with s.start stops an empty line from looking at a byte before its own
      // beginning.
      if (end > s.start && buf[end - 1] == '\r') --end;
      if (end - s.start > max) return broken(too_long_text(max));
      std::string line = buf.substr(s.start, end - s.start);
      s.start = nl + 1;
      s.scanned = 0;
      // Keep the buffer from growing with lines already handed out.
      if (s.start >= 65536 && s.start * 2 >= buf.size()) {
        buf.erase(0, s.start);
        s.start = 0;
      }
      return line_out(std::move(line));
    }
    s.scanned = buf.size() - s.start;
    // Fails as soon as the unfinished line is too long, without buffering the rest of it.
    if (s.scanned > max) return broken(too_long_text(max));
    // Looked at only when no complete line is left, so lines received before a failure are still
    // handed out. An unfinished tail is dropped if the transfer failed.
    if (s.transfer.ended()) {
      if (!s.transfer.ok()) return broken(s.transfer.failure_text());
      if (s.scanned == 0) {
        s.broken = "the stream has ended";
        s.transfer.finish();
        return std::optional<std::string>();
      }
      std::string last = buf.substr(s.start);
      // Marks everything as consumed, so the next read finds nothing left and reports the end.
      s.start = buf.size();
      s.scanned = 0;
      return line_out(std::move(last));
    }
    const size_t had = buf.size();
    // Also returns when the transfer ends without new bytes; the next round of the loop then deals
    // with that.
    s.transfer.drive([&] { return s.transfer.body_size() != had; });
  }
}

// Building the pool before global_init is fine because an empty pool holds no curl handles yet.
Agent::Agent(Limits limits) : limits_(limits), pool_(std::make_unique<Pool>()) { global_init(); }
Agent::~Agent() = default;

Outcome<Response> Agent::get(std::string_view url, const Headers& headers, const std::atomic<bool>* stop) const {
  Transfer t(pool_->take(), limits_, stop, pool_.get());
  if (auto e = t.start(url, headers, nullptr)) return std::unexpected(std::move(*e));
  t.set_body_cap(kMaxBody);
  // Never satisfied, so the transfer runs until it ends or is ended.
  t.drive([] { return false; });
  return conclude(t);
}

Outcome<Response> Agent::post_json(std::string_view url, const Headers& headers, const Json& body,
                                   const std::atomic<bool>* stop) const {
  Transfer t(pool_->take(), limits_, stop, pool_.get());
  Headers all = headers;
  all.push_back({"content-type", "application/json"});
  const std::string text = json::dump(body);
  if (auto e = t.start(url, all, &text)) return std::unexpected(std::move(*e));
  t.set_body_cap(kMaxBody);
  t.drive([] { return false; });
  return conclude(t);
}

Outcome<Response> Agent::post_empty(std::string_view url, const Headers& headers, const std::atomic<bool>* stop) const {
  Transfer t(pool_->take(), limits_, stop, pool_.get());
  // A pointer to an empty string, not null, is what makes start choose a POST over a GET.
  const std::string nothing;
  if (auto e = t.start(url, headers, &nothing)) return std::unexpected(std::move(*e));
  t.set_body_cap(kMaxBody);
  t.drive([] { return false; });
  return conclude(t);
}

Outcome<Response> Agent::put_empty(std::string_view url, const Headers& headers, const std::atomic<bool>* stop) const {
  Transfer t(pool_->take(), limits_, stop, pool_.get());
  const std::string nothing;
  if (auto e = t.start(url, headers, &nothing, true)) return std::unexpected(std::move(*e));
  t.set_body_cap(kMaxBody);
  t.drive([] { return false; });
  return conclude(t);
}

Outcome<Response> Agent::get_prefix(std::string_view url, const Headers& headers, std::size_t keep,
                                    const std::atomic<bool>* stop) const {
  Transfer t(pool_->take(), limits_, stop, pool_.get());
  if (auto e = t.start(url, headers, nullptr)) return std::unexpected(std::move(*e));
  t.set_body_cap(keep);
  t.drive([] { return false; });
  // The cut transfer counts as failed for curl, so it is accepted here before conclude sees it.
  // With keep 1024, a body of 5000 bytes gives its first 1024; an error status still goes to
  // conclude.
  if (t.over_cap() && t.status() > 0 && t.status() < 400) return Response{t.status(), std::move(t.body())};
  return conclude(t);
}

Outcome<std::unique_ptr<Stream>> Agent::open(std::string_view url, const Headers& headers,
                                             const std::atomic<bool>* stop) const {
  // Uses fresh handles and no pool, so a stream's connection is closed with it and never reused.
  auto impl = std::make_unique<Stream::Impl>(Handles{curl_easy_init(), curl_multi_init()}, limits_, stop);
  // Stays valid when impl is moved into the Stream, since only the pointer moves and the Impl
  // remains in place on the heap.
  Transfer& t = impl->transfer;
  if (auto e = t.start(url, headers, nullptr)) return std::unexpected(std::move(*e));
  // Body bytes that arrive along with the headers stay in the buffer for the first read_line.
  t.drive([&] { return t.headers_done(); });
  if (t.status() >= 400) {
    // An error answer is read whole, for the service's message.
    t.set_body_cap(kMaxBody);
    // The outcome is not checked: the status is already known, so whatever part of the body
    // arrived is returned with it.
    t.drive([] { return false; });
    return std::unexpected(Error{t.status(), {}, std::move(t.body())});
  }
  if (!t.headers_done()) {
    if (t.ok()) return std::unexpected(Error{0, "the server closed the connection without answering", {}});
    return std::unexpected(Error{0, t.failure_text(), {}});
  }
  return std::make_unique<Stream>(std::move(impl));
}

// A line break in the token is not caught here but by the header check in start.
Header bearer(std::string_view token) { return {"authorization", "Bearer " + std::string(token)}; }

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, unsigned so that the shift below yields 0 to 15. A space becomes "%20" and
  // the two UTF-8 bytes C3 A9 become "%C3%A9". A "%" becomes "%25", so text must be encoded only
  // once.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // "a/b//" gives "a/b", and a text of slashes alone gives an empty string.
  return std::string(base);
}

}  // namespace parvisel::http
