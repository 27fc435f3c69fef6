// The program's start and end.
#include "desktop/shell/launch.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/config/config.hpp"
#include "desktop/shell/badge.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/shell/instance_guard.hpp"
#include "desktop/shell/menus.hpp"
#include "desktop/shell/notifier.hpp"
#include "desktop/shell/opener.hpp"
#include "desktop/shell/quit_signals.hpp"
#include "desktop/shell/tray.hpp"
#include "desktop/shell/window_placement.hpp"
#include "desktop/shell/window_presence.hpp"
#include "desktop/views/find_bar.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::shell {

namespace {

// The configuration folder, made owner-only when this run makes it (the guard's lock lies in it).
void ensure_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return;
  if (std::filesystem::create_directories(folder, ec)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
}

}  // namespace

std::vector<ui::KeyBinding> application_key_bindings() {
  std::vector<ui::KeyBinding> keys = {
      {"ctrl-=", "parvisel::TextBigger", ""},       {"ctrl-+", "parvisel::TextBigger", ""},
      {"ctrl-shift-=", "parvisel::TextBigger", ""}, {"ctrl--", "parvisel::TextSmaller", ""},
      {"ctrl-0", "parvisel::TextActual", ""},       {"ctrl-q", "parvisel::Quit", ""},
      {"ctrl-,", "parvisel::OpenSettings", ""},     {"ctrl-f", "parvisel::FindInChat", ""},
      {"ctrl-k", "parvisel::OpenSwitcher", ""},
  };
  for (auto& binding : views::find_bar_bindings()) keys.push_back(std::move(binding));
  return keys;
}

int run_application(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(kApplicationId);
  QApplication::setApplicationDisplayName("Parvisel");
  QGuiApplication::setDesktopFileName(kApplicationId);

  // Claimed before any window opens: a second copy brings the first one's window back and ends.
  const std::filesystem::path folder = config::dir();
  ensure_folder(folder);
  InstanceGuard guard(folder);
  QPointer<QWidget> main_window;
  if (guard.claim([&main_window] {
        if (main_window) bring_back(main_window);
      }) == InstanceGuard::Claim::AnotherRuns) {
    return 0;
  }

  register_fonts();
  apply_palette(kPalettes[0], app);
  // The one start's tidy of the configuration folder, before the Desk or a session reads it.
  const Config config = config::load_at_start();

  std::weak_ptr<Desk> weak_desk;
  // The top-level window holds the menu bar and the drawn content below it.
  auto frame = std::make_unique<QMainWindow>();
  auto* window = new ui::Window([&weak_desk] {
    if (auto desk = weak_desk.lock()) return desk->render();
    return ui::div();
  });
  window->setMinimumSize(kMinimumWindow);
  // Keys go to the drawn content, not to the frame around it, whenever no text input has them.
  window->setFocusPolicy(Qt::ClickFocus);
  frame->setFocusProxy(window);
  frame->setCentralWidget(window);
  install_menus(*frame->menuBar(), *window);
  main_window = frame.get();
  frame->setWindowTitle(kWindowTitle);
  frame->setGeometry(place_window(config.window));
  for (auto& binding : application_key_bindings()) window->focus_state().bindings.push_back(std::move(binding));

  std::unique_ptr<SystemTray> tray = make_tray(kPalettes[0], [&weak_desk] {
    if (auto desk = weak_desk.lock()) desk->wake()();
  });
  LauncherBadge badge(frame.get());
  DesktopNotifier notifier(tray.get());
  SystemOpener opener;

  DeskOptions options;
  options.tray = tray.get();
  options.badge = &badge;
  options.notifier = &notifier;
  options.opener = &opener;
  // exit, not quit: quit first asks the windows to close, and the main window never does.
  options.quit = [] { QCoreApplication::exit(0); };
  options.bring_back = [w = QPointer<QWidget>(frame.get())] {
    if (w) bring_back(w);
  };
  options.copy_text = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  };
  std::shared_ptr<Desk> desk = Desk::create(*window, std::move(options));
  weak_desk = desk;
  desk->on_shutdown = [&guard] { guard.release(); };

  const bool has_tray = tray != nullptr;
  keep_window_on_close(frame.get(), [has_tray] { return has_tray; });
  QuitOnSignals quit_on_signals([] { QCoreApplication::exit(0); });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&weak_desk] {
    if (auto d = weak_desk.lock()) d->shutdown();
  });

  frame->show();
  frame->raise();
  frame->activateWindow();
  window->setFocus();
  const int status = QApplication::exec();
  desk->shutdown();
  // The root view goes before the window and the ports it was given.
  desk.reset();
  frame.reset();
  return status;
}

}  // namespace parvisel::shell
