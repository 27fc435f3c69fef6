// Starting, attaching to and ending the lent browser.
#include <signal.h>

#include <thread>

#include "core/browser/address.hpp"
#include "core/browser/browser.hpp"
#include "core/browser/discovery.hpp"
#include "core/util/http.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::browser {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kHttpLimit = 5000ms;
constexpr auto kPortPoll = 100ms;

const http::Agent& devtools_agent() {
  static const http::Agent agent({.connect = kHttpLimit, .overall = kHttpLimit});
  return agent;
}

std::string ended_in_words(const process::Ended& e) {
  if (e.signal != 0) return "ended by signal " + std::to_string(e.signal);
  return "exit code " + std::to_string(e.exit_code);
}

std::string base(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The browser id a DevTools address ends in, so a port file can be matched with the browser behind it.
std::string browser_path_of(std::string_view address) {
  const size_t at = address.find("/devtools/browser/");
  return at == std::string_view::npos ? std::string() : std::string(address.substr(at));
}

}  // namespace

namespace {

// Asks the browser behind this port, when it is the one we know, to close itself.
bool send_browser_close(std::uint16_t port, const std::string& browser_path) {
  auto version = devtools_get(port, "/json/version");
  if (!version) return false;
  auto address = checked_devtools_address(json::at_or_null(*version, "webSocketDebuggerUrl"), port);
  if (!address || (!browser_path.empty() && browser_path_of(*address) != browser_path)) return false;
  auto s = ws::Socket::connect(*address, {.connect_timeout = kHttpLimit});
  return s && s->send_text(R"({"id":1,"method":"Browser.close"})").has_value();
}

}  // namespace

Result<Json> devtools_get(std::uint16_t port, std::string_view path) {
  auto answer = devtools_agent().get(base(port) + std::string(path), {});
  if (!answer) {
    const http::Error& e = answer.error();
    return fail(e.status != 0 ? "the browser answered " + std::to_string(e.status) : e.text);
  }
  return json::parse_strict(answer->body);
}

std::string plain_page(std::string_view address) {
  if (address.starts_with("https://") && host_of(address)) return std::string(address);
  return "about:blank";
}

Result<pid_t> launch_plain(const fs::path& program, const fs::path& profile, std::string_view address,
                           const std::vector<std::string>& extra) {
  PARVISEL_TRY(ensure_profile(profile));
  std::error_code ignored;
  fs::remove(profile / kActivePortFile, ignored);
  std::vector<std::string> argv{program.string(), "--user-data-dir=" + profile.string(), "--no-first-run",
                                "--no-default-browser-check"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(plain_page(address));
  process::Options options;
  options.new_group = true;
  options.search_path = false;
  options.discard_output = true;
  auto started = process::spawn(argv, options);
  if (!started) return fail("could not start the browser: " + started.error());
  return started->pid;
}

Result<std::vector<Json>> page_targets(std::uint16_t port) {
  auto list = PARVISEL_TRY(devtools_get(port, "/json/list"));
  std::vector<Json> pages;
  if (!list.is_array()) return pages;
  for (const Json& t : list)
    if (json::text_at(t, "type") == "page" && json::find(t, "type")->is_string()) pages.push_back(t);
  return pages;
}

Result<std::string> checked_devtools_address(const Json& address, std::uint16_t port) {
  if (!address.is_string()) return fail("that tab cannot be driven");
  std::string text = address.get<std::string>();
  const std::string expected = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/";
  auto url = ws::parse_url(text);
  if (!text.starts_with(expected) || !url || url->secure || url->host != "127.0.0.1" ||
      url->port != std::to_string(port) || !url->target.starts_with("/devtools/"))
    return fail("the browser named a DevTools address that is not its own on this computer; it was not used");
  return text;
}

Browser::Browser(std::optional<Child> child, std::uint16_t port, std::string browser_path)
    : child_(child), port_(port), browser_path_(std::move(browser_path)) {}

Browser::~Browser() { close(); }

Result<std::unique_ptr<Browser>> Browser::launch(const fs::path& program, const fs::path& profile, bool headless,
                                                 const std::vector<std::string>& extra, const Limits& limits) {
  PARVISEL_TRY(ensure_profile(profile));
  if (auto file = read_active_port(profile); file && !file->browser_path.empty()) {
    // Only the very browser that wrote the file: a stale file may name a port another program, or a
    // browser on another profile, listens on now.
    auto version = devtools_get(file->port, "/json/version");
    if (version) {
      const Json& address = json::at_or_null(*version, "webSocketDebuggerUrl");
      auto checked = checked_devtools_address(address, file->port);
      if (checked && browser_path_of(*checked) == file->browser_path) {
        return attach_running(file->port, file->browser_path, profile, limits);
      }
    }
  }
  return spawn(program, profile, headless, extra, limits);
}

Result<std::unique_ptr<Browser>> Browser::attach_running(std::uint16_t port, std::string browser_path,
                                                         const fs::path& profile, const Limits& limits) {
  std::unique_ptr<Browser> b(new Browser(std::nullopt, port, std::move(browser_path)));
  b->profile_ = profile;
  b->limits_ = limits;
  auto pages = page_targets(port);
  if (!pages || pages->empty())
    (void)devtools_agent().put_empty(base(port) + "/json/new?about:blank", {});  // best effort; the attach tells
  b->cdp_connect();
  if (auto attached = b->attach_first_page(); !attached) return fail(attached.error());  // b closes the copy
  return b;
}

Result<std::unique_ptr<Browser>> Browser::spawn(const fs::path& program, const fs::path& profile, bool headless,
                                                const std::vector<std::string>& extra, const Limits& limits) {
  std::error_code ignored;
  fs::remove(profile / kActivePortFile, ignored);
  process::Options options;
  options.new_group = true;  // ending its group can never reach this application
  options.search_path = false;
  options.discard_output = true;
  auto started = process::spawn(launch_arguments(program, profile, headless, extra), options);
  if (!started) return fail("could not start the browser: " + started.error());
  Child child{started->pid, std::nullopt};

  const auto start = Clock::now();
  for (;;) {
    if (auto file = read_active_port(profile)) {
      std::unique_ptr<Browser> b(new Browser(child, file->port, file->browser_path));
      b->profile_ = profile;
      b->limits_ = limits;
      b->cdp_connect();
      if (auto attached = b->attach_first_page(); !attached) return fail(attached.error());  // b ends the child
      return b;
    }
    auto ended = process::peek_end(child.pid, false);
    if (ended && *ended) {
      const process::Ended e = **ended;
      ::kill(-child.pid, SIGKILL);  // whatever it left behind in its group
      process::reap(child.pid);
      if (e.signal == 0 && e.exit_code == 0)
        return fail(
            "the browser handed this to a copy of itself already running on Parvisel's profile; quit that copy and "
            "try again");
      return fail("the browser closed as it started (" + ended_in_words(e) +
                  "); try parvisel browser on --path <another browser>");
    }
    if (Clock::now() - start > limits.port_wait) {
      ::kill(-child.pid, SIGKILL);
      process::reap(child.pid);
      return fail("the browser did not open its DevTools port");
    }
    std::this_thread::sleep_for(kPortPoll);
  }
}

Status Browser::attach_first_page() {
  auto pages = PARVISEL_TRY(page_targets(port_));
  if (pages.empty()) return fail("the browser has no page open");
  // The tab's renderer comes up with the browser: the start's wait.
  return attach_page(pages.front(), limits_.start_answers);
}

std::optional<pid_t> Browser::own_pid() const {
  if (!child_) return std::nullopt;
  return child_->pid;
}

bool Browser::child_running() {
  if (!child_ || child_->ended) return false;
  auto ended = process::peek_end(child_->pid, false);
  if (!ended) return false;
  if (*ended) child_->ended = **ended;
  return !child_->ended;
}

void Browser::end_child(bool close_asked) {
  const pid_t pid = child_->pid;
  // The browser's own close first, so it writes what it keeps (recent sign-ins) before it goes.
  if (child_running() && close_asked) {
    const auto until = Clock::now() + limits_.close_grace;
    while (child_running() && Clock::now() < until) std::this_thread::sleep_for(20ms);
  }
  // The group, not only the browser: its helpers may outlive it. Not yet reaped, so the group's id
  // still belongs to it.
  ::kill(-pid, SIGKILL);
  process::reap(pid);
  child_.reset();
}

void Browser::close() {
  const bool had_child = child_.has_value();
  if (had_child) {
    bool asked = false;
    if (child_running() && browser_socket_) {
      cdp_send(std::nullopt, "Browser.close", Json::object());
      asked = browser_socket_.has_value();
    } else if (child_running()) {
      // Without a browser socket the close goes through a fresh one, as for an attached copy.
      asked = send_browser_close(port_, browser_path_);
    }
    end_child(asked);
  }
  page_socket_.reset();
  browser_socket_.reset();
  sessions_.clear();
  page_bar_contexts_.clear();
  if (had_child || port_ == 0) return;
  (void)send_browser_close(port_, browser_path_);  // best effort; nothing to wait for
  port_ = 0;
}

bool Browser::alive() {
  if (child_) return child_running();
  if (port_ == 0) return false;
  // A live browser socket answers without a network wait, once all it held has been read: a browser
  // that quit leaves its last messages ahead of the socket's end. Otherwise the endpoint is asked.
  if (browser_socket_ && cdp_pump()) return true;
  last_probe_alive_ = devtools_get(port_, "/json/version").has_value();
  return last_probe_alive_;
}

bool Browser::alive_now() {
  if (child_) return child_running();
  if (port_ == 0) return false;
  if (browser_socket_) return browser_socket_->is_open();
  return last_probe_alive_;
}

}  // namespace parvisel::browser
