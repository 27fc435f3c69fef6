#pragma once
// One headless chromium shared by a test suite, and the fixture pages it opens, served on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/browser/browser.hpp"
#include "core/browser/discovery.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/starts_chromium.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser::test {

using namespace std::chrono_literals;

inline const std::vector<std::string> kHeadlessFlags{"--no-sandbox", "--disable-gpu", "--disable-background-networking",
                                                     "--disable-component-update", "--disable-sync"};

class Pages {
 public:
  Pages() {
    server_.set_keep_alive_max_count(1);
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (auto to = redirects_.find(req.path); to != redirects_.end()) {
        res.set_redirect(to->second);
        return;
      }
      if (auto slow = slow_.find(req.path); slow != slow_.end()) {
        // Without a length, in pieces with pauses: the browser reports the bytes as they come.
        const Slow file = slow->second;
        res.set_header("Content-Disposition", "attachment; filename=\"slow.bin\"");
        res.set_chunked_content_provider("application/octet-stream",
                                         [file, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                           if (sent == file.bytes) {
                                             sink.done();
                                             return true;
                                           }
                                           std::this_thread::sleep_for(file.pause);
                                           const std::size_t n = std::min(file.piece, file.bytes - sent);
                                           sent += n;
                                           return sink.write(std::string(n, 's').data(), n);
                                         });
        return;
      }
      auto it = pages_.find(req.path);
      if (it == pages_.end()) {
        res.status = 404;
        return;
      }
      if (req.path.starts_with("/download/")) {
        res.set_header("Content-Disposition", "attachment; filename=\"" + req.path.substr(10) + "\"");
        res.set_content(it->second, "application/octet-stream");
        return;
      }
      res.set_content(it->second, "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~Pages() {
    server_.stop();
    thread_.join();
  }
  std::string add(const std::string& path, std::string html) {
    std::lock_guard lock(mu_);
    pages_[path] = std::move(html);
    return url(path);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // A path that redirects to the address.
  std::string redirect(const std::string& path, std::string location) {
    std::lock_guard lock(mu_);
    redirects_[path] = std::move(location);
    return url(path);
  }
  // A download of this many bytes, sent without a length in pieces with a pause before each.
  std::string slow_download(const std::string& path, std::size_t bytes, std::size_t piece,
                            std::chrono::milliseconds pause) {
    std::lock_guard lock(mu_);
    slow_[path] = Slow{bytes, piece, pause};
    return url(path);
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;
  struct Slow {
    std::size_t bytes;
    std::size_t piece;
    std::chrono::milliseconds pause;
  };
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, Slow> slow_;
  int port_ = 0;
};

// A server whose one address is answered only once the test lets go: a page that asks it and waits for the
// answer is stuck from the moment the request arrives.
class Holder {
 public:
  Holder() {
    server_.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      arrived_ = true;
      released_.wait(lock, [this] { return let_go_; });
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("let go", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~Holder() {
    let_go();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hold"; }
  bool arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }
  void let_go() {
    std::lock_guard lock(mu_);
    let_go_ = true;
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable released_;
  bool arrived_ = false;
  bool let_go_ = false;
  int port_ = 0;
};

class ChromiumSuite : public parvisel::test::StartsChromium<> {
 protected:
  // A browser that does not start fails every test of the suite with the reason: a failure here would
  // have gtest report the suite's tests as skipped.
  static void SetUpTestSuite() { launch_for_suite({}); }
  // A suite that gives the browser other limits calls this from a SetUpTestSuite of its own.
  static void launch_for_suite(Limits limits) {
    dir_ = new parvisel::test::TempDir;
    pages_ = new Pages;
    auto program = find_executable("");
    if (!program) {
      launch_error_ = "chromium is not installed (scripts/install-deps installs it)";
      return;
    }
    limits.download_bytes = kDownloadCap;
    auto launched = Browser::launch(*program, *dir_ / "browser", true, kHeadlessFlags, limits);
    if (!launched) {
      launch_error_ = "chromium did not start: " + launched.error();
      return;
    }
    browser_ = launched->release();
    // A test program that crashes must not leave the shared browser running.
    if (auto pid = browser_->own_pid()) {
      running_group_ = *pid;
      for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGTERM, SIGINT}) ::signal(sig, &end_group_and_die);
    }
  }
  static void end_group_and_die(int sig) {
    if (running_group_ > 0) ::kill(-running_group_, SIGKILL);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  static void TearDownTestSuite() {
    delete browser_;  // closes it
    browser_ = nullptr;
    running_group_ = 0;
    delete pages_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(browser_, nullptr) << launch_error_;
    browser_->release_hold();
  }

  static constexpr std::uint64_t kDownloadCap = 100000;
  static Browser& browser() { return *browser_; }
  static std::filesystem::path profile() { return *dir_ / "browser"; }
  static Pages& pages() { return *pages_; }

  // The agent's own DevTools command through the cdp action, with extra arguments (events, listen_ms).
  static Result<Json> cdp(const std::string& method, Json params = Json::object(), Json extra = Json::object()) {
    Json args{{"action", "cdp"}, {"method", method}, {"params", std::move(params)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return browser().act(args);
  }

  // Navigates the current tab and waits for the load.
  static void go(const std::string& url) {
    auto answer = browser().cdp_call("Page.navigate", Json{{"url", url}}, 45s);
    ASSERT_TRUE(answer) << answer.error();
    browser().wait_for_load();
  }

 private:
  static inline parvisel::test::TempDir* dir_ = nullptr;
  static inline Pages* pages_ = nullptr;
  static inline Browser* browser_ = nullptr;
  static inline std::string launch_error_;
  static inline volatile sig_atomic_t running_group_ = 0;
};

}  // namespace parvisel::browser::test

namespace parvisel::browser::test {

// Every text inside the bar's closed shadow tree, in document order, as the owner sees it.
inline void collect_texts(const Json& node, bool inside, std::vector<std::string>& out) {
  const bool bar = inside || json::text_at(json::at_or_null(node, "attributes"), "") == "parvisel-bar";
  bool is_bar = inside;
  if (const Json* attrs = json::find(node, "attributes"); attrs && attrs->is_array())
    for (size_t i = 0; i + 1 < attrs->size(); i += 2)
      if ((*attrs)[i] == "id" && (*attrs)[i + 1] == "parvisel-bar") is_bar = true;
  (void)bar;
  if (is_bar && json::text_at(node, "nodeName") == "#text") out.push_back(json::text_at(node, "nodeValue"));
  for (const char* key : {"shadowRoots", "children"})
    if (const Json* kids = json::find(node, key); kids && kids->is_array())
      for (const Json& k : *kids) collect_texts(k, is_bar, out);
}

inline std::vector<std::string> bar_texts(Browser& b) {
  std::vector<std::string> out;
  auto doc = b.cdp_call("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}}, 5s);
  if (doc) collect_texts(json::at_or_null(*doc, "root"), false, out);
  return out;
}

inline bool bar_shows(Browser& b, const std::string& text) {
  return parvisel::test::eventually([&] {
    b.poll();
    const std::vector<std::string> texts = bar_texts(b);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  });
}

// The backend node of the bar's button with this label.
inline std::optional<std::int64_t> find_button(const Json& node, const std::string& label, bool inside) {
  bool is_bar = inside;
  if (const Json* attrs = json::find(node, "attributes"); attrs && attrs->is_array())
    for (size_t i = 0; i + 1 < attrs->size(); i += 2)
      if ((*attrs)[i] == "id" && (*attrs)[i + 1] == "parvisel-bar") is_bar = true;
  if (is_bar && json::text_at(node, "nodeName") == "BUTTON") {
    const Json* kids = json::find(node, "children");
    if (kids && kids->is_array() && !kids->empty() && json::text_at((*kids)[0], "nodeValue") == label)
      return json::as_i64(json::at_or_null(node, "backendNodeId"));
  }
  for (const char* key : {"shadowRoots", "children"})
    if (const Json* kids = json::find(node, key); kids && kids->is_array())
      for (const Json& k : *kids)
        if (auto found = find_button(k, label, is_bar)) return found;
  return std::nullopt;
}

struct Point {
  double x = 0;
  double y = 0;
};

// The middle of the bar's button with this label on the current page.
inline std::optional<Point> bar_button_at(Browser& b, const std::string& label) {
  Result<Json> box = fail("no button " + label);
  // A push that arrives meanwhile draws the bar anew; the button is then looked up again.
  for (int attempt = 0; attempt < 10 && !box; ++attempt) {
    // The bar is placed on the next animation frame after it is drawn.
    (void)b.cdp_evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
    auto doc = b.cdp_call("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}}, 5s);
    if (!doc) continue;
    if (auto node = find_button(json::at_or_null(*doc, "root"), label, false))
      box = b.cdp_call("DOM.getBoxModel", Json{{"backendNodeId", *node}}, 5s);
  }
  if (!box) {
    ADD_FAILURE() << box.error();
    return std::nullopt;
  }
  const Json& quad = json::at_or_null(json::at_or_null(*box, "model"), "content");
  return Point{(quad[0].get<double>() + quad[4].get<double>()) / 2,
               (quad[1].get<double>() + quad[5].get<double>()) / 2};
}

inline Json mouse(const char* type, Point at) {
  return Json{{"type", type}, {"x", at.x}, {"y", at.y}, {"button", "left"}, {"clickCount", 1}};
}

// A real (trusted) click of the owner on a bar button.
inline bool click_bar_button(Browser& b, const std::string& label) {
  auto at = bar_button_at(b, label);
  if (!at) return false;
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
    if (!b.cdp_call("Input.dispatchMouseEvent", mouse(type, *at), 5s)) return false;
  return true;
}

// A DevTools connection of its own to the current tab, as the owner's hand and eyes: nothing on it
// goes through the Browser's reading. It waits as long as a flooded renderer takes to answer; its limit
// only catches a hang.
class Apart {
 public:
  explicit Apart(Browser& b) : Apart(b.devtools_port(), b.target_id()) {}
  Apart(std::uint16_t port, const std::string& target) {
    auto socket = ws::Socket::connect("ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + target,
                                      {.max_message = 64u << 20});
    if (socket) socket_ = std::move(*socket);
    if (socket_) socket_->set_read_timeout(60s);
  }
  Result<Json> call(std::string_view method, Json params) {
    if (!socket_) return fail("no connection to the tab");
    const int id = ++id_;
    if (auto sent = socket_->send_text(json::dump(Json{{"id", id}, {"method", method}, {"params", std::move(params)}}));
        !sent)
      return fail(sent.error());
    for (;;) {
      auto frame = PARVISEL_TRY(socket_->read());
      if (frame.kind == ws::Frame::Kind::Timeout) return fail("no answer to " + std::string(method));
      auto message = json::parse_strict(frame.data);
      if (!message) continue;
      if (json::at_or_null(*message, "id") == id) return json::at_or_null(*message, "result");
      if (message->contains("method")) events_.push_back(std::move(*message));
    }
  }
  // The events of the domains this connection switched on that came before its answers.
  const std::vector<Json>& events() const { return events_; }
  // The owner's press at this place of the tab.
  Status press(Point at) {
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
      PARVISEL_TRY(call("Input.dispatchMouseEvent", mouse(type, at)));
    return {};
  }
  // The value of an expression in the page's own world.
  Result<Json> value(std::string_view expression) {
    auto answer = PARVISEL_TRY(call("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}}));
    return json::at_or_null(json::at_or_null(answer, "result"), "value");
  }

 private:
  std::optional<ws::Socket> socket_;
  int id_ = 0;
  std::vector<Json> events_;
};

// The owner's press at this place of the tab.
inline Status press_apart(Apart hand, Point at) { return hand.press(at); }

// The bar's texts as the owner sees them.
inline std::vector<std::string> bar_texts_apart(Browser& b) {
  std::vector<std::string> out;
  auto doc = Apart(b).call("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}});
  if (doc) collect_texts(json::at_or_null(*doc, "root"), false, out);
  return out;
}

}  // namespace parvisel::browser::test
