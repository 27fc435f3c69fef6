#pragma once
// A broker over real temporary shares, with its own configuration folder, a recording reply callback
// and the UI channel its workers answer through; tests hand the workers' events back to it as the
// window would.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/app.hpp"
#include "core/util/json.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::test {

struct Reply {
  std::string session;
  std::string id;
  Json body;
};

// Collects replies from any thread.
class Replies {
 public:
  app::ReplyFn fn() {
    return [state = state_](std::string session, std::string id, Json body) {
      std::lock_guard lock(state->mu);
      state->all.push_back({std::move(session), std::move(id), std::move(body)});
      state->cv.notify_all();
    };
  }
  std::vector<Reply> all() const {
    std::lock_guard lock(state_->mu);
    return state_->all;
  }
  std::optional<Reply> find(std::string_view id) const {
    std::lock_guard lock(state_->mu);
    for (const Reply& r : state_->all)
      if (r.id == id) return r;
    return std::nullopt;
  }
  std::size_t count() const {
    std::lock_guard lock(state_->mu);
    return state_->all.size();
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::vector<Reply> all;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The config.json writes of the owner's answers, held until land() as the window's saver holds them while
// another copy of the program has the file's lock. The owner's view is taken at the answer, as the
// window's copy is: the file as it was then, unless the test gives its own.
class HeldSaves {
 public:
  void bind(App& app, const std::function<Config()>& owners_view = [] { return Config::load(); }) {
    app.save_config = [this, owners_view](App::ConfigWrite write, App::SaveDone done) {
      held_.push_back({std::move(write.write), std::move(done), owners_view()});
    };
  }
  std::size_t waiting() const { return held_.size(); }
  // Runs the first `count` held writes (all by default), then hands each outcome back.
  void land(std::size_t count = SIZE_MAX) {
    std::vector<Held> now;
    while (!held_.empty() && now.size() < count) {
      now.push_back(std::move(held_.front()));
      held_.erase(held_.begin());
    }
    for (Held& h : now) h.done(h.write(h.view));
  }

 private:
  struct Held {
    std::function<Status(const Config&)> write;
    App::SaveDone done;
    Config view;
  };
  std::vector<Held> held_;
};

class AppTest : public ::testing::Test {
 protected:
  TempDir dir_;
  EnvGuard settings_{"PARVISEL_HOME", (dir_ / "settings").string()};
  std::filesystem::path share_ = dir_.mkdir("share");
  std::filesystem::path log_ = dir_ / "settings" / "log.jsonl";
  Replies replies_;
  std::unique_ptr<App> app_;
  std::optional<EventReceiver> events_;

  // A broker of agent "Kim" sharing share/ as "docs" in the given mode; `workers` gives it a UI channel,
  // so slow work goes to its workers as in a session.
  App& make(std::string_view mode, bool workers = true) {
    return make_with({{"docs", share_.string(), config::StoredMode::from_word(mode)}}, workers);
  }
  App& make_with(std::vector<Root> roots, bool workers = true) {
    app_ = std::make_unique<App>("Kim", "studio", std::move(roots), replies_.fn(), log_);
    if (workers) {
      auto [tx, rx] = event_channel();
      app_->sender = std::move(tx);
      events_ = std::move(rx);
    }
    app_->on_event(Event::Hello{"s1"});
    return *app_;
  }
  App& app() { return *app_; }

  std::filesystem::path put(std::string_view rel, std::string_view bytes) const {
    return dir_.write("share/" + std::string(rel), bytes);
  }
  static Json args(std::string_view text) {
    auto parsed = json::parse_strict(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Json();
  }
  void call(std::string id, std::string tool, std::string_view json_args, std::uint64_t deadline_ms = 900000) {
    app_->on_event(Event::Call{std::move(id), std::move(tool), args(json_args), deadline_ms});
  }

  // Hands the workers' events to the broker until `done` holds; false when the (generous) time ran out first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (!events_ || std::chrono::steady_clock::now() > until) return false;
      if (auto e = events_->recv_for(std::chrono::milliseconds(20))) hand_over(std::move(*e));
    }
    return true;
  }
  // Every event already sent or sent within the wait is handed over.
  void drain(std::chrono::milliseconds wait = std::chrono::milliseconds(50)) {
    while (events_) {
      auto e = events_->recv_for(wait);
      if (!e) return;
      hand_over(std::move(*e));
    }
  }
  void hand_over(Event e) {
    runs_ended_ += e.is<Event::RunDone>();
    app_->on_event(std::move(e));
  }
  // The runs whose worker's last word was handed to the broker.
  std::size_t runs_ended_ = 0;
  // The reply for id, waiting for the workers as needed; its compact JSON, or "(none)".
  std::string reply_for(std::string_view id) {
    (void)pump_until([&] { return replies_.find(id).has_value(); });
    auto r = replies_.find(id);
    return r ? json::dump(r->body) : "(none)";
  }

  // The lines of log.jsonl, each as compact JSON without its "at" and "agent".
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::string text = slurp(log_);
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      auto line = json::parse_strict(text.substr(at, end - at));
      if (line) {
        line->erase("at");
        line->erase("agent");
        out.push_back(json::dump(*line));
      } else {
        out.push_back("(bad line)");
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }
  std::string last_log() const {
    auto lines = log_lines();
    return lines.empty() ? "(none)" : lines.back();
  }
  // The desk notes of the transcript, newest last.
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const chat::Item& item : app_->chat.items())
      if (const auto* n = item.as<chat::Item::Notes>()) out.insert(out.end(), n->lines.begin(), n->lines.end());
    return out;
  }
  std::string last_note() const {
    auto all = notes();
    return all.empty() ? "(none)" : all.back();
  }
  // The newest activity line without its time of day.
  std::string last_activity() const {
    if (app_->activity.empty()) return "(none)";
    const std::string& line = app_->activity.back();
    return line.size() > 10 ? line.substr(10) : line;
  }
};

}  // namespace parvisel::test
