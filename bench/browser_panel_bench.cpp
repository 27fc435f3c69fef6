// The browser side panel's costs as the owner meets them, each printed beside its goal, in process on
// Qt's offscreen platform against the fake cloud browser on 127.0.0.1:
//   - a picture of about 1280x800 arriving on the stream thread to the window's frame painted with it
//     (goal under 20 ms): the stream thread decodes it, the poll takes it, the frame shows it; and the
//     same from the service's sending it (the socket, the stream's parse and base64 on top);
//   - the window's frame time while the live picture changes 30 times a second (goal under 8 ms);
//   - of which, decoding one picture on the stream thread;
// and, since machines differ, each beside the same frame without a picture (the panel's message in its
// place, redrawn at the same rate), as a ratio, so that runs on different machines compare.
// Run at scale 2 as well: QT_SCALE_FACTOR=2 build/bench/bench_browser_panel_bench
// Run: build/bench/bench_browser_panel_bench
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/base64.hpp"
#include "desktop/shell/browser_panel.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/views/fonts.hpp"
#include "tests/desktop/support/fake_ports.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace parvisel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Spread {
  double median = 0, p95 = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  s.max = v.back();
  return s;
}

void spread_line(const char* what, const Spread& s, const char* goal) {
  std::printf("  %-46s median %7.2f ms, p95 %7.2f, max %7.2f  goal: %s\n", what, s.median, s.p95, s.max, goal);
}

void ratio_line(const char* what, const Spread& s, const Spread& bare) {
  std::printf("  %-46s median %5.2fx, p95 %5.2fx of the frame without a picture\n", what, s.median / bare.median,
              s.p95 / bare.p95);
}

// A page-like picture (text-sized detail compresses like a real page), different for each n.
std::string page_jpeg(int n, int width = 1280, int height = 800) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(250, 250, 250));
  QPainter p(&image);
  p.setPen(QColor(30, 30, 30));
  for (int y = 20; y < height; y += 18)
    p.drawText(20 + (n % 40), y,
               QString("Line %1 of a page that scrolls, frame %2 — the quick brown fox").arg(y).arg(n));
  p.fillRect(width * 7 / 10, 100 + (n * 7) % (height / 2), width / 4, 120, QColor(40, 120, 200));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 80);
  return bytes.toStdString();
}

// The events the fake cloud browser's stream sends next.
struct Feed {
  std::mutex mu;
  std::deque<std::string> frames;
  std::atomic<bool> opened{false};
};

class PaintedWindow : public ui::Window {
 public:
  using ui::Window::Window;
  std::size_t painted_frame = 0;
  Clock::time_point painted_at;
  Clock::time_point built_at;  // when the last frame's build began
  std::vector<double> frame_ms;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ui::Window::paintEvent(event);
    painted_at = Clock::now();
    if (painted_frame != frames()) frame_ms.push_back(ms_between(built_at, painted_at));
    painted_frame = frames();
  }
};

struct PanelWindow {
  test::TempDir home;
  test::EnvGuard home_env{"PARVISEL_HOME", home.path().string()};
  test::EnvGuard api_env{"PARVISEL_API_BASE", std::nullopt};
  test::FakeTray tray;
  test::FakeBadge badge;
  test::FakeNotifier notifier;
  test::FakeOpener opener;
  test::FakeService service{test::FakeService::Delivery::AtOnce};
  std::shared_ptr<Feed> feed = std::make_shared<Feed>();
  std::optional<chan::Sender<shell::ConnectResult>> connect_tx;
  std::weak_ptr<shell::Desk> weak;
  std::unique_ptr<PaintedWindow> window;
  std::shared_ptr<shell::Desk> desk;

  PanelWindow() {
    service.route("GET", "/browser/stream", [feed = feed](const test::Seen&) {
      feed->opened = true;
      return test::Answer::events([feed](test::StreamWriter& w) {
        (void)w.event("state", R"({"driver":"agent","url":"https://a.test/","title":"A"})");
        for (;;) {
          std::string next;
          if (!w.wait_until([&](const std::vector<test::Seen>&) {
                std::lock_guard lock(feed->mu);
                return !feed->frames.empty();
              }))
            return;
          {
            std::lock_guard lock(feed->mu);
            next = std::move(feed->frames.front());
            feed->frames.pop_front();
          }
          if (!w.event("frame", next)) return;
        }
      });
    });
    service.route("POST", "/browser/control", [](const test::Seen&) { return test::Answer::json(Json{{"ok", true}}); });

    window = std::make_unique<PaintedWindow>([this] {
      window->built_at = Clock::now();
      if (auto d = weak.lock()) return d->render();
      return ui::div();
    });
    window->resize(1280, 800);
    window->show();
    shell::DeskOptions options;
    options.tray = &tray;
    options.badge = &badge;
    options.notifier = &notifier;
    options.opener = &opener;
    options.jobs = shell::idle_jobs();
    options.jobs.connect = [this](const shell::Wake&, bool) {
      auto [tx, rx] = chan::channel<shell::ConnectResult>();
      connect_tx = std::move(tx);
      return std::move(rx);
    };
    options.start_link = false;
    options.start_live = false;
    options.start_poll = false;  // only the wakes run the poll, as a picture's arrival does
    desk = shell::Desk::create(*window, std::move(options));
    weak = desk;
  }
  ~PanelWindow() {
    desk.reset();
    window.reset();
  }

  bool open_panel() {
    Config stored = Config::load();
    stored.key = "account-key";
    stored.id_base = service.base();
    stored.agent_name = "Kim";
    stored.instance_id = 7;
    if (!stored.save() || !connect_tx || !connect_tx->send(shell::Connected{stored, 7})) return false;
    desk->poll();
    if (!desk->session) return false;
    desk->toggle_browser_panel();
    desk->poll();
    window->frame_now();
    return test::eventually([&] { return feed->opened.load(); }, 5s);
  }

  void send(const std::string& picture, int n) {
    const std::string event = Json{{"data", base64::encode(picture)}, {"w", 1280 + n}, {"h", 800}}.dump();
    {
      std::lock_guard lock(feed->mu);
      feed->frames.push_back(event);
    }
    service.poke();
  }

  bool shows(int n) const { return desk->panel.frame && desk->panel.frame->page_width == 1280 + n; }

  // Runs the event loop until the frame tagged n has been painted; when that paint ended.
  std::optional<Clock::time_point> until_shown(int n) {
    const auto limit = Clock::now() + 2s;
    while (Clock::now() < limit) {
      const std::size_t before = window->painted_frame;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (window->painted_frame != before && shows(n)) return window->painted_at;
    }
    return std::nullopt;
  }
};

void decoding(const std::vector<std::string>& pictures) {
  std::vector<double> times;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& picture : pictures) {
      const auto start = Clock::now();
      auto decoded = shell::decode_frame({picture, 1280, 800, 1});
      times.push_back(ms_between(start, Clock::now()));
      if (!decoded) std::printf("  a picture did not decode\n");
    }
  }
  spread_line("decoding one picture (stream thread)", spread(times), "none set (part of the 20 ms)");
}

// The picture's own paint, which the panel's view adds to each frame, into an area of the whole frame at
// the window's scale: the 1280x800 picture resampled on every paint, and the same picture decoded at the
// size it is drawn, which the paint copies.
void picture_paint(const std::string& picture, qreal ratio) {
  for (QSize area : {QSize(1280, 800), QSize(900, 600)}) {
    const shell::PixelSize device{static_cast<std::uint32_t>(area.width() * ratio),
                                  static_cast<std::uint32_t>(area.height() * ratio)};
    std::vector<double> bare;
    for (int i = 0; i < 30; ++i) {
      ui::Element root = ui::div().w(ui::px(area.width())).h(ui::px(area.height()));
      const auto start = Clock::now();
      (void)ui::render_tree(root, area, ratio);
      bare.push_back(ms_between(start, Clock::now()));
    }
    const std::string what = std::string("the same ") + std::to_string(area.width()) + "x" +
                             std::to_string(area.height()) + " frame without it";
    spread_line(what.c_str(), spread(bare), "the measure");
    for (bool fitted : {false, true}) {
      auto decoded = shell::decode_frame({picture, 1280, 800, 1}, fitted ? device : shell::PixelSize{});
      if (!decoded) return;
      std::vector<double> times;
      for (int i = 0; i < 30; ++i) {
        ui::Element root = ui::div()
                               .w(ui::px(area.width()))
                               .h(ui::px(area.height()))
                               .child(ui::img(decoded->image)
                                          .w(ui::px(area.width()))
                                          .h(ui::px(area.height()))
                                          .object_fit(ui::ObjectFit::Contain));
        const auto start = Clock::now();
        (void)ui::render_tree(root, area, ratio);
        times.push_back(ms_between(start, Clock::now()));
      }
      const std::string what = std::string("painting it into ") + std::to_string(area.width()) + "x" +
                               std::to_string(area.height()) + (fitted ? ", made to fit" : ", resampled");
      spread_line(what.c_str(), spread(times), "part of the 8 ms");
    }
  }
}

void panel_frames(const std::vector<std::string>& pictures) {
  std::printf("The browser panel (in process, Qt offscreen, 1280x800 window, %zu-byte JPEG pictures of 1280x800)\n",
              pictures.front().size());
  PanelWindow host;
  if (!host.open_panel()) {
    std::printf("  the panel's cloud session did not start\n");
    return;
  }
  decoding(pictures);
  picture_paint(pictures.front(), host.window->devicePixelRatioF());

  // A picture arriving on the stream thread (the session's own picture callback, called from another
  // thread), to the frame painted with it; one at a time, each after the last was on screen.
  const viewer::FrameFn arrive = host.desk->panel.frame_fn(host.desk->wake());
  std::vector<double> arrivals;
  int n = 0;
  for (int i = 0; i < 60; ++i, ++n) {
    const auto start = Clock::now();
    std::thread stream([&, n] { arrive(viewer::Frame{pictures[n % pictures.size()], 1280.0 + n, 800, 0}); });
    const auto painted = host.until_shown(n);
    stream.join();
    if (!painted) {
      std::printf("  picture %d never reached the screen\n", n);
      return;
    }
    arrivals.push_back(ms_between(start, *painted));
  }
  const Spread arrival = spread(arrivals);
  spread_line("picture arriving to picture painted", arrival, "under 20 ms");

  // The same from the service's side: the picture also crosses the socket, the stream's parse and base64.
  arrivals.clear();
  for (int i = 0; i < 60; ++i, ++n) {
    const auto sent = Clock::now();
    host.send(pictures[n % pictures.size()], n);
    const auto painted = host.until_shown(n);
    if (!painted) {
      std::printf("  picture %d never reached the screen\n", n);
      return;
    }
    arrivals.push_back(ms_between(sent, *painted));
  }
  spread_line("picture sent by the service to painted", spread(arrivals), "none set (includes the stream)");

  // Pictures at the browser's rate for three seconds; the window draws what arrives. First pictures of
  // 1280x800 scaled into the page area, then pictures of the page area's own size, as the service sends
  // them once it has the panel's size.
  // The same window redrawn at the same rate with the panel's message where the picture was.
  auto bare_frames = [&] {
    host.desk->panel.frame.reset();
    host.window->frame_ms.clear();
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < 3s) {
      if (Clock::now() >= next) {
        host.window->refresh();
        next += 33ms;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return spread(host.window->frame_ms);
  };
  const Spread bare = bare_frames();
  spread_line("frame time without a picture (30 redraws/s)", bare, "the measure for the ratios");
  ratio_line("picture arriving to picture painted", arrival, bare);

  auto at_rate = [&](const std::vector<std::string>& shown, const char* what) {
    host.window->frame_ms.clear();
    const std::size_t frames_before = host.window->frames();
    const auto start = Clock::now();
    auto next = start;
    int sent = 0;
    while (Clock::now() - start < 3s) {
      if (Clock::now() >= next) {
        host.send(shown[n % shown.size()], n);
        ++n;
        ++sent;
        next += 33ms;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    (void)host.until_shown(n - 1);
    const Spread frames = spread(host.window->frame_ms);
    spread_line(what, frames, "under 8 ms");
    ratio_line(what, frames, bare);
    std::printf("  %-46s %d pictures sent, %zu frames drawn\n", "", sent, host.window->frames() - frames_before);
  };
  at_rate(pictures, "frame time at 30 pictures/s, scaled 1280x800");
  const auto area = host.desk->panel.size_cell->bounds;
  if (!area) return;
  const qreal ratio = host.window->devicePixelRatioF();
  const int width = static_cast<int>(area->width() * ratio), height = static_cast<int>(area->height() * ratio);
  std::vector<std::string> fitted;
  for (int i = 0; i < 8; ++i) fitted.push_back(page_jpeg(i, width, height));
  std::printf("  (the page area: %dx%d device pixels)\n", width, height);
  at_rate(fitted, "frame time at 30 pictures/s, page-area size");
}

}  // namespace

int main(int argc, char** argv) {
  test::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  test::EnvGuard runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  std::vector<char*> args(argv, argv + argc);
  char platform[] = "-platform", offscreen[] = "offscreen";
  args.insert(args.begin() + 1, {platform, offscreen});
  int count = static_cast<int>(args.size());
  QApplication app(count, args.data());
  register_fonts();
  std::vector<std::string> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(page_jpeg(i));
  panel_frames(pictures);
  return 0;
}
