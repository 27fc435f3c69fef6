#pragma once
// A lent browser for tests: drivers and a launcher that record every call the broker makes, with a
// latch that holds an action (and so the browser slot) until the test lets it go.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/browser/address.hpp"
#include "core/browser/driver.hpp"

namespace parvisel::test {

struct FakeBrowser {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;  // "launch", "bar Kim", "act {...}", "show waiting", "close", "release hold"
  bool alive = true;
  std::string page = "about:blank";
  std::string title;
  std::optional<std::string> held;  // the owner's hold from the bar
  bool focus_asked = false;         // "Open Parvisel" pressed on the bar
  std::optional<std::string> act_failure;         // act fails with this text
  std::optional<std::string> launch_failure;      // launch fails with this text
  bool found = true;                              // find_executable finds one
  bool hold = false;                              // act waits while set
  bool stall = false;                             // close, show and alive wait while set
  int acting = 0;                                 // acts begun and not yet ended
  int pages_read = 0;                             // page() calls: one a pass of the window's watch
  std::uint16_t port = 9222;

  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return calls;
  }
  int pages() {
    std::lock_guard lock(mu);
    return pages_read;
  }
  std::size_t count(std::string_view prefix) {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const std::string& c : calls) n += c.starts_with(prefix);
    return n;
  }
  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
    cv.notify_all();
  }
  // Holds every action from now on, until release().
  void latch() {
    std::lock_guard lock(mu);
    hold = true;
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    stall = false;
    cv.notify_all();
  }
  // Makes the browser slow to close, show and answer alive(), as a real one can be.
  void slow() {
    std::lock_guard lock(mu);
    stall = true;
  }
  void wait_stall(std::unique_lock<std::mutex>& lock) {
    cv.wait(lock, [&] { return !stall; });
  }
  // Waits until an action is being held.
  bool wait_acting(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, patience, [&] { return acting > 0; });
  }
};

class FakeDriver : public browser::Driver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeBrowser> b) : b_(std::move(b)) {}
  ~FakeDriver() override { close(); }

  void set_bar_name(std::string name) override {
    b_->record("bar " + name);
    std::lock_guard lock(b_->mu);
    name_ = std::move(name);
  }
  std::string bar_name() const override {
    std::lock_guard lock(b_->mu);
    return name_;
  }
  void poll() override {}
  std::pair<std::string, std::string> page() override {
    std::lock_guard lock(b_->mu);
    ++b_->pages_read;
    return {b_->page, b_->title};
  }
  std::optional<std::string> held_mode() const override {
    std::lock_guard lock(b_->mu);
    return b_->held;
  }
  bool take_focus_request() override {
    std::lock_guard lock(b_->mu);
    return std::exchange(b_->focus_asked, false);
  }
  void release_hold() override {
    {
      std::lock_guard lock(b_->mu);
      b_->held.reset();
    }
    b_->record("release hold");
  }
  std::string page_address() const override {
    std::lock_guard lock(b_->mu);
    return b_->page;
  }
  std::uint16_t devtools_port() const override { return b_->port; }
  std::string target_id() const override { return "T1"; }
  Result<Json> act(const Json& args, const browser::Overtaken&) override {
    std::unique_lock lock(b_->mu);
    b_->calls.push_back("act " + json::dump(args));
    ++b_->acting;
    b_->cv.notify_all();
    b_->cv.wait(lock, [&] { return !b_->hold; });
    --b_->acting;
    if (json::text_at(args, "action") == "open") {
      const std::string url = json::text_at(args, "url");
      b_->page = browser::web_url(url).value_or(url);
    }
    if (b_->act_failure) return fail(*b_->act_failure);
    return Json{{"acted", json::text_at(args, "action")}};
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    {
      std::unique_lock lock(b_->mu);
      b_->wait_stall(lock);
    }
    b_->record("close");
  }
  void show(std::string_view state, std::string_view) override {
    {
      std::unique_lock lock(b_->mu);
      b_->wait_stall(lock);
    }
    b_->record("show " + std::string(state));
  }
  bool alive() override {
    std::unique_lock lock(b_->mu);
    b_->wait_stall(lock);
    return b_->alive && !closed_;
  }
  bool alive_now() override {
    std::lock_guard lock(b_->mu);
    return b_->alive && !closed_;
  }
  std::optional<std::string> current_host() override { return browser::host_of(page_address()); }

 private:
  std::shared_ptr<FakeBrowser> b_;
  bool closed_ = false;
  std::string name_;  // under b_->mu
};

class FakeLauncher : public browser::Launcher {
 public:
  explicit FakeLauncher(std::shared_ptr<FakeBrowser> b) : b_(std::move(b)) {}
  std::optional<std::filesystem::path> find_executable(std::string_view) override {
    if (!b_->found) return std::nullopt;
    return std::filesystem::path("/fake/chromium");
  }
  Result<std::unique_ptr<browser::Driver>> launch(const std::filesystem::path&, const std::filesystem::path&, bool,
                                                  const std::vector<std::string>&) override {
    b_->record("launch");
    if (b_->launch_failure) return fail(*b_->launch_failure);
    {
      std::lock_guard lock(b_->mu);
      b_->alive = true;
    }
    return std::unique_ptr<browser::Driver>(std::make_unique<FakeDriver>(b_));
  }

 private:
  std::shared_ptr<FakeBrowser> b_;
};

}  // namespace parvisel::test
