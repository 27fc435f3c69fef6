#pragma once
// A session bus of the test's own (dbus-daemon on a fresh address), so that notifications and badge
// signals are seen end to end without the desktop's bus.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

#include "core/util/process.hpp"
#include "core/util/result.hpp"

namespace parvisel::test {

class PrivateBus {
 public:
  // Why not, when the daemon cannot start or says no address (within a generous time).
  static Result<std::unique_ptr<PrivateBus>> start() {
    process::Options options;
    auto child = process::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, options);
    if (!child) return fail("dbus-daemon did not start: " + child.error());
    auto bus = std::unique_ptr<PrivateBus>(new PrivateBus(child->pid, child->out_fd, child->err_fd));
    std::string line;
    pollfd p{child->out_fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
      char buf[512];
      const ssize_t got = ::read(child->out_fd, buf, sizeof buf);
      if (got <= 0) break;
      line.append(buf, static_cast<size_t>(got));
    }
    if (line.find('\n') == std::string::npos) return fail("dbus-daemon gave no address");
    bus->address_ = QString::fromStdString(line.substr(0, line.find('\n')));
    return bus;
  }

  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    ::kill(pid_, SIGTERM);
    process::reap(pid_);
    ::close(out_);
    ::close(err_);
  }

  const QString& address() const { return address_; }

  // A new connection to this bus under a name of its own.
  QDBusConnection connect() {
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("test-bus-%1").arg(++counter);
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  PrivateBus(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}

  pid_t pid_;
  int out_, err_;
  QString address_;
  QStringList names_;
};

}  // namespace parvisel::test
