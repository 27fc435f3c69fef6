#pragma once
// The Desk test fixture: a window with its Desk, the fake ports, a hand-moved clock and a connect step the
// test answers; and the saving of screens for people to look at. Main thread only.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/desk.hpp"
#include "desktop/views/fonts.hpp"
#include "tests/desktop/support/fake_ports.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/paths.hpp"

namespace parvisel::shell {

// Puts the window on a screen without the steps that lead there.
struct StagesProbe {
  static void show(Stages& stages, DeskStage stage) { stages.stage_ = std::move(stage); }
};

// A window with its Desk, the fake ports, a hand-moved clock and a connect step the test answers.
struct DeskHost {
  test::TempDir home;
  test::TempDir work;  // folders the agent asks for
  test::EnvGuard home_env{"PARVISEL_HOME", home.path().string()};
  test::EnvGuard api_env{"PARVISEL_API_BASE", std::nullopt};
  test::FakeTray tray;
  test::FakeBadge badge;
  test::FakeNotifier notifier;
  test::FakeOpener opener;
  ui::Instant now = std::chrono::steady_clock::now();
  std::optional<chan::Sender<ConnectResult>> connect_tx;
  int connects = 0;
  std::weak_ptr<Desk> weak;
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<Desk> desk;

  // adjust changes the Desk's options before it is made (a quit or bring-back to count).
  explicit DeskHost(const std::function<void(DeskOptions&)>& adjust = {}) {
    static const bool fonts = (register_fonts(), true);
    (void)fonts;
    window = std::make_unique<ui::Window>([this] {
      if (auto d = weak.lock()) return d->render();
      return ui::div();
    });
    window->resize(1000, 720);
    window->show();
    DeskOptions options;
    options.tray = &tray;
    options.badge = &badge;
    options.notifier = &notifier;
    options.opener = &opener;
    options.jobs = idle_jobs();
    options.jobs.connect = [this](const Wake&, bool) {
      auto [tx, rx] = chan::channel<ConnectResult>();
      connect_tx = std::move(tx);
      ++connects;
      return std::move(rx);
    };
    options.clock = [this] { return now; };
    options.start_link = false;
    options.start_live = false;
    options.start_poll = false;
    if (adjust) adjust(options);
    desk = Desk::create(*window, std::move(options));
    weak = desk;
    frame();
  }
  ~DeskHost() {
    desk.reset();
    window.reset();
  }

  void frame() { window->frame_now(); }
  void poll_and_draw() {
    desk->poll();
    frame();
  }
  bool has(const std::string& id) const { return window->bounds(id).has_value(); }
  QPoint centre(const std::string& id) const {
    auto r = window->bounds(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r.value_or(QRectF()).center().toPoint();
  }
  void click(const std::string& id) { QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(id)); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
      if (e.kind() == ui::Element::Kind::Text) out.push_back(e.text());
      for (const auto& c : e.kids()) walk(c);
    };
    walk(window->tree());
    return out;
  }
  bool shows_text(std::string_view text) const {
    for (const auto& t : texts()) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Answers the connect step with a session for agent 7, without threads, against the fake service.
  // first_line: waits for the answer to the first thread's opening (on the fake service, its failure).
  void connect_to(const test::FakeService& service, std::vector<Root> roots = {}, bool first_line = true,
                  std::string agent_name = "Ada") {
    Config stored = Config::load();
    stored.key = "account-key";
    stored.id_base = service.base();
    stored.agent_name = std::move(agent_name);
    stored.instance_id = 7;
    stored.roots = std::move(roots);
    ASSERT_TRUE(stored.save().has_value());
    ASSERT_TRUE(connect_tx->send(Connected{stored, 7}));
    poll_and_draw();
    ASSERT_TRUE(desk->session.has_value());
    // The link's hello, as the stream would give it.
    desk->session->app().session = "link-session";
    if (!first_line) return frame();
    // The first thread cannot open on the fake service; its line arrives before the test goes on.
    (void)test::eventually([&] {
      desk->poll();
      return desk->session->app().chat.items().size() >= 2;
    });
    frame();
  }
  // One event into the core's UI channel, relayed and taken by passes until `done` holds.
  void event(Event e, const std::function<bool(App&)>& done) {
    ASSERT_TRUE(desk->session->core.sender.send(std::move(e)));
    App& app = desk->session->app();
    EXPECT_TRUE(test::eventually([&] {
      desk->poll();
      return done(app);
    }));
    frame();
  }
  // Opens the agent's thread of this id, as the owner's seat, and waits until it shows.
  void open_thread(std::int64_t id) {
    plane::Thread thread;
    thread.id = id;
    event(Event::Opened{thread, "seat"}, [](App& a) { return a.chat.thread().has_value(); });
  }
  void ask(Event e) {
    const std::string id = e.get<Event::Call>()->id;
    event(std::move(e), [id](App& app) { return app.position_of(id).has_value(); });
  }
};

// Each screen in the three palettes, under the build folder, for people to look at.
inline void save_screens(DeskHost& host, const std::string& name) {
  const std::filesystem::path folder = parvisel::test::build_dir() / "screens" / "desk";
  std::filesystem::create_directories(folder);
  const Palette kept = host.desk->palette;
  for (const Palette& palette : kPalettes) {
    host.desk->palette = palette;
    host.frame();
    host.window->render_image().save(
        QString::fromStdString((folder / (name + "-" + std::string(palette.name) + ".png")).string()));
  }
  host.desk->palette = kept;
  host.frame();
}

inline Event access_request(std::string id, const test::TempDir& dir, const std::string& folder) {
  dir.mkdir(folder);
  return Event::Call{std::move(id), "request_access", Json{{"path", (dir / folder).string()}, {"mode", "read"}}};
}

inline std::vector<std::string> reply_ids(const test::FakeService& service) {
  std::vector<std::string> ids;
  for (const auto& seen : service.seen("/desk/reply")) {
    Json body = seen.json();
    if (body.contains("id")) ids.push_back(body["id"].get<std::string>());
  }
  return ids;
}

}  // namespace parvisel::shell
