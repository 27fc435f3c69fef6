/*
 * Turns SIGTERM and SIGINT into one call of a callback from Qt's event loop. The constructor makes
 * the socket pair, then the notifier, and only then installs the handlers, so a signal finds both
 * ready. A handler receives no object pointer, so the pair, the quitting flag and the saved
 * dispositions are globals shared by the whole process.
 */
#include "desktop/shell/quit_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>

#include "core/platform/system.hpp"

namespace parvisel::shell {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT};

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_quitting = 0;
struct sigaction g_previous[kSignals.size()];

extern "C" void on_quit_signal(int sig) {
  if (g_quitting) {
    // The owner asks again while the quit runs: the system's default, which ends the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The signal is blocked while its own handler runs, so the raised one acts as this returns.
    return;
  }
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  (void)!::write(g_pipe[1], &byte, 1);  // a full pipe already holds a quit
  // The interrupted code may be about to read errno after its own failed call.
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  if (platform::local_socket_pair(g_pipe) != 0) return;
  g_quitting = 0;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    char buf[64];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    if (g_quitting) return;
    g_quitting = 1;
    if (quit_) quit_();
  });
  struct sigaction action{};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

QuitOnSignals::~QuitOnSignals() {
  if (!notifier_) return;
  // Handlers go first, so none can write to a descriptor closed below.
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  notifier_.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace parvisel::shell
