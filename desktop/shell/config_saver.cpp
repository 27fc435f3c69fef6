// The worker that writes config.json for the window, and the window's side of it.
#include "desktop/shell/config_saver.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/util/thread.hpp"

namespace parvisel::shell {

namespace {

// What the end gave up, in words: each write by its kind, those without one counted.
std::string named(const std::vector<std::string>& kinds) {
  std::string out;
  int unnamed = 0;
  for (const std::string& kind : kinds) {
    if (kind.empty()) {
      ++unnamed;
      continue;
    }
    if (!out.empty()) out += ", ";
    out += kind;
  }
  if (unnamed > 0) {
    if (!out.empty()) out += ", ";
    out += std::to_string(unnamed) + (unnamed == 1 ? " other change" : " other changes");
  }
  return out;
}

}  // namespace

ConfigSaver::~ConfigSaver() {
  std::unique_lock lock(state_->mutex);
  const auto until = std::chrono::steady_clock::now() + kLastWritesWait;
  if (state_->changed.wait_until(lock, until, [this] { return state_->waiting.empty() && !state_->busy; })) return;
  // The worker may stay on, waiting for the lock; it shares nothing with this saver but the state.
  std::vector<std::string> kinds;
  if (state_->writing) kinds.push_back(*state_->writing);
  std::vector<Write> given_up = std::exchange(state_->waiting, {});
  lock.unlock();
  for (const Write& w : given_up)
    if (w.write) kinds.push_back(w.kind);
  given_up.clear();
  if (kinds.empty()) return;
  std::fprintf(stderr, "parvisel: not written to config.json (it was still locked or busy when Parvisel quit): %s\n",
               named(kinds).c_str());
  std::fflush(stderr);
}

void ConfigSaver::post(std::string kind, std::function<Status()> write, Done done) {
  queue({std::move(kind), std::move(write), std::move(done)});
}

void ConfigSaver::after(Done done) { queue({"", {}, std::move(done)}); }

std::uint64_t ConfigSaver::queue(Write write) {
  std::uint64_t turn = 0;
  {
    std::lock_guard lock(state_->mutex);
    turn = write.turn = ++state_->posted;
    std::vector<Write>& waiting = state_->waiting;
    if (!write.kind.empty()) {
      // The newest of a kind goes last, so it never lands before a write posted between the two (a share
      // stopped, then shared again); an ordering point stops the search.
      for (auto w = waiting.rbegin(); w != waiting.rend() && !w->kind.empty(); ++w) {
        if (w->kind == write.kind) {
          waiting.erase(std::next(w).base());
          break;
        }
      }
    }
    waiting.push_back(std::move(write));
    if (!state_->working) {
      state_->working = true;
      start_detached([state = state_] { run(state); });
    }
  }
  state_->changed.notify_all();
  return turn;
}

void ConfigSaver::flush() {
  // A mark of its own at the end: once its turn has ended, so has every turn before it.
  const std::uint64_t turn = queue({"", {}, {}});
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->ended >= turn; });
}

bool ConfigSaver::idle() {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.empty() && !state_->busy;
}

void ConfigSaver::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->waiting.empty()) {
    Write next = std::move(state->waiting.front());
    state->waiting.erase(state->waiting.begin());
    const std::uint64_t next_turn = next.turn;
    state->busy = true;
    if (next.write) state->writing = next.kind;
    lock.unlock();
    const Status status = next.write ? next.write() : Status{};
    if (next.done) next.done(status);
    next = {};  // what it holds goes before the end can see it done
    lock.lock();
    state->busy = false;
    state->writing.reset();
    state->ended = next_turn;
    state->changed.notify_all();
  }
  state->working = false;
}

WindowSaves::WindowSaves() { std::tie(outcomes_tx_, outcomes_) = chan::channel<std::function<void()>>(); }

void WindowSaves::wake_with(const Wake& wake) {
  if (wake) outcomes_.on_send(wake);
}

void WindowSaves::post(std::string kind, std::function<Status()> write, std::function<void(const Status&)> then) {
  ConfigSaver::Done done;
  if (then) {
    done = [tx = outcomes_tx_, then = std::move(then)](const Status& status) {
      (void)tx.send([then, status] { then(status); });  // dropped once the window is gone
    };
  }
  saver_.post(std::move(kind), std::move(write), std::move(done));
}

void WindowSaves::after_queue(std::function<void()> then) {
  saver_.after([tx = outcomes_tx_, then = std::move(then)](const Status&) { (void)tx.send(then); });
}

void WindowSaves::take() {
  // One batch at a time: an outcome's handler may post again, and its outcome waits for a later pass.
  std::vector<std::function<void()>> arrived;
  while (auto outcome = outcomes_.try_recv()) arrived.push_back(std::move(*outcome));
  for (auto& outcome : arrived) outcome();
}

void WindowSaves::flush() {
  saver_.flush();
  take();
}

}  // namespace parvisel::shell
