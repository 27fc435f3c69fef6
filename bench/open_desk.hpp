#pragma once
// A Desk in a window, its session open for agent 7 against the fake service, its own workers idle: the
// starting point of the window's benchmarks.
#include <QApplication>

#include <memory>
#include <optional>
#include <utility>

#include "desktop/shell/desk.hpp"
#include "desktop/views/fonts.hpp"
#include "tests/support/fake_service.hpp"

namespace parvisel::shell {

// The one application of a benchmark, offscreen unless told otherwise, with the window's fonts.
inline QApplication& bench_application(const char* program) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(program), nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    register_fonts();
    return a;
  }();
  return *app;
}

inline std::shared_ptr<Desk> open_desk(ui::Window& window, const test::FakeService& service) {
  std::optional<chan::Sender<ConnectResult>> connect_tx;
  DeskOptions options;
  options.jobs = idle_jobs();
  options.jobs.connect = [&](const Wake&, bool) {
    auto [tx, rx] = chan::channel<ConnectResult>();
    connect_tx = std::move(tx);
    return std::move(rx);
  };
  options.start_link = false;
  options.start_live = false;
  options.start_poll = false;
  auto desk = Desk::create(window, std::move(options));
  Config stored = Config::load();
  stored.key = "account-key";
  stored.id_base = service.base();
  stored.agent_name = "Ada";
  stored.instance_id = 7;
  (void)stored.save();  // the session starts from the copy sent below all the same
  (void)connect_tx->send(Connected{stored, 7});
  desk->poll();
  return desk;
}

}  // namespace parvisel::shell
