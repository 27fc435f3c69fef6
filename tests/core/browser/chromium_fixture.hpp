#pragma once
// One headless chromium shared by a test suite, and the fixture pages it opens, served on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/browser/browser.hpp"
#include "core/browser/discovery.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser::test {

using namespace std::chrono_literals;

inline const std::vector<std::string> HEADLESS_FLAGS{"--no-sandbox", "--disable-gpu",
                                                     "--disable-background-networking",
                                                     "--disable-component-update", "--disable-sync"};

class Pages {
 public:
  Pages() {
    server_.set_keep_alive_max_count(1);
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      auto it = pages_.find(req.path);
      if (it == pages_.end()) {
        res.status = 404;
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

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  int port_ = 0;
};

class ChromiumSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new parvisel::test::TempDir;
    pages_ = new Pages;
    auto program = find_executable("");
    ASSERT_TRUE(program) << "chromium is installed by scripts/install-deps";
    auto launched = Browser::launch(*program, *dir_ / "browser", true, HEADLESS_FLAGS);
    ASSERT_TRUE(launched) << launched.error();
    browser_ = launched->release();
  }
  static void TearDownTestSuite() {
    delete browser_;  // closes it
    browser_ = nullptr;
    delete pages_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(browser_, nullptr);
    browser_->release_hold();
  }

  static Browser& browser() { return *browser_; }
  static Pages& pages() { return *pages_; }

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
};

}  // namespace parvisel::browser::test
