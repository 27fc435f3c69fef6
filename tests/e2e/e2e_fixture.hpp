#pragma once
// The fixture of the end-to-end tests: a private X server, the fake agent service as a program, a home
// folder for the application, and the screenshots and logs of each test under the build folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/json.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::e2e {

// The fake agent service program; ended with its group when dropped.
class ServiceProc {
 public:
  // extra: further arguments ("--break", "token=401", ...).
  ServiceProc(const std::filesystem::path& folder, std::vector<std::string> extra = {}) {
    const auto address = folder / "service-address";
    std::vector<std::string> argv = {E2E_FAKE_SERVICE, "--address-file", address.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = Proc::start(argv, {}, folder / "service-out.txt", folder / "service-err.txt");
    if (!p) return;
    proc_ = std::move(*p);
    if (eventually([&] { return std::filesystem::exists(address); })) {
      base_ = test::slurp(address);
      while (!base_.empty() && base_.back() == '\n') base_.pop_back();
    }
  }
  bool ok() const { return !base_.empty(); }
  const std::string& base() const { return base_; }

  // The agent writes in the chat.
  bool say(const std::string& text) const { return post("/e2e/message", text); }
  // The agent sends a request over the link.
  bool call(const Json& data) const { return post("/e2e/call", json::dump(data)); }
  // The room's status changes on the live relay (a service started with --relay).
  bool status(const Json& data) const { return post("/e2e/status", json::dump(data)); }
  // Every request the service took so far.
  std::vector<Json> seen() const {
    httplib::Client client(base_);
    auto res = client.Get("/e2e/seen");
    std::vector<Json> out;
    if (!res || res->status != 200) return out;
    auto list = json::parse_strict(res->body);
    if (list && list->is_array()) out.assign(list->begin(), list->end());
    return out;
  }
  // The bodies of the requests to this path, read as JSON (null where they are not).
  std::vector<Json> bodies(const std::string& path) const {
    std::vector<Json> out;
    for (const Json& s : seen())
      if (json::text_at(s, "path") == path) {
        auto body = json::parse_strict(json::text_at(s, "body"));
        out.push_back(body ? *body : Json());
      }
    return out;
  }
  // The application's reply to the agent's call with this id, waiting for it.
  std::optional<Json> reply(std::string_view id, std::chrono::milliseconds limit = 30s) const {
    std::optional<Json> found;
    (void)eventually(
        [&] {
          for (Json& b : bodies("/desk/reply"))
            if (json::text_at(b, "id") == id) found = std::move(b);
          return found.has_value();
        },
        limit);
    return found;
  }
  // The actions posted to the action endpoint, by name, in order.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const Json& b : bodies("/api/parvisel")) out.push_back(json::text_at(b, "action"));
    return out;
  }

 private:
  bool post(const std::string& path, const std::string& body) const {
    httplib::Client client(base_);
    auto res = client.Post(path, body, "application/json");
    return res && res->status == 200;
  }
  Proc proc_;
  std::string base_;
};

// Ends the test at a step that failed, with what the application printed.
#define E2E_STEP(status, printed)                                         \
  do {                                                                    \
    auto step_result = (status);                                          \
    ASSERT_TRUE(step_result) << step_result.error() << "\n" << (printed); \
  } while (0)

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(E2E_APP)) << "the application is not built: " << E2E_APP;
    std::filesystem::remove_all(logs_);
    std::filesystem::create_directories(logs_);
    desktop_ = std::make_unique<Desktop>(dir_ / "x");
    ASSERT_TRUE(desktop_->ok()) << desktop_->error() << " (scripts/install-deps installs xvfb and xdotool)";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }

  // A kPng of the whole screen, named after the stage, beside the test's logs.
  void shot(const std::string& stage) const {
    auto saved = desktop_->screenshot(logs_ / (stage + ".png"));
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error());
  }

  // A configuration signed in at this service with its public agent "Kim" chosen before, on the
  // computer "studio".
  static Config agent_chosen(const std::string& service_base) {
    Config c;
    c.id_base = service_base;
    c.name = "studio";
    c.key = "account-key";
    c.instance_id = 7;
    c.agent_name = "Kim";
    return c;
  }

  // Environment every program of a test gets: a runtime folder of its own (the single-instance guard
  // lives there) and the stand-ins first on PATH.
  Env base_env() const {
    const char* path = std::getenv("PATH");
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"PATH", std::string(E2E_STAND_INS) + ":" + (path ? path : "/usr/bin:/bin")},
            {"E2E_OPENED", (logs_ / "opened.txt").string()}};
  }

  // The application with a home of its own (the handed files go there), and the update check sent to
  // the fake service, so nothing leaves this computer.
  std::unique_ptr<Windowed> start(const std::string& service_base, const std::string& name = "app") {
    std::filesystem::create_directories(home_);
    Env env = base_env();
    env.emplace_back("PARVISEL_HOME", home_.string());
    env.emplace_back("HOME", (dir_ / "user").string());
    env.emplace_back("PARVISEL_UPDATE_URL", service_base + "/update");
    return std::make_unique<Windowed>(*desktop_, logs_ / name, std::vector<std::string>{E2E_APP}, std::move(env));
  }

  static std::string test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    return name;
  }

  test::TempDir dir_;
  std::filesystem::path runtime_ = dir_ / "runtime";
  std::filesystem::path logs_ = std::filesystem::path(PARVISEL_BUILD_DIR) / "e2e" / test_name();
  std::unique_ptr<Desktop> desktop_;
  std::filesystem::path home_ = dir_ / "home";
};

}  // namespace parvisel::e2e
