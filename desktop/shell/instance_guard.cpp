#include "desktop/shell/instance_guard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/util/sha256.hpp"

namespace parvisel::shell {

namespace {

constexpr QByteArrayView kShow = "show\n";
constexpr qsizetype kMessageCap = 64;
constexpr int kMessageWaitMs = 2000;

QString qt(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Asks the running copy to show its window; false when it could not be reached in time.
bool ask_running_copy(const std::filesystem::path& socket) {
  const auto until = std::chrono::steady_clock::now() + kReachRunningFor;
  do {
    QLocalSocket client;
    client.connectToServer(qt(socket));
    if (client.waitForConnected(500)) {
      client.write(kShow.data(), kShow.size());
      const bool sent = client.waitForBytesWritten(1000);
      client.disconnectFromServer();
      if (sent) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

std::filesystem::path instance_socket_path(const std::filesystem::path& folder) {
  auto beside = folder / kInstanceSocket;
  if (beside.native().size() < sizeof(sockaddr_un::sun_path)) return beside;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime && *runtime == '/' ? runtime : std::filesystem::temp_directory_path();
  return base / ("parvisel-" + hex_lower(sha256(folder.string())).substr(0, 16) + ".sock");
}

InstanceGuard::InstanceGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}

InstanceGuard::~InstanceGuard() { release(); }

InstanceGuard::Claim InstanceGuard::claim(std::function<void()> on_reopen) {
  std::error_code ec;
  if (!std::filesystem::exists(folder_, ec)) {
    std::filesystem::create_directories(folder_, ec);
    ::chmod(folder_.c_str(), 0700);
  }
  const auto lock_path = folder_ / kInstanceLock;
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return Claim::Unguarded;
  while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool held = errno == EWOULDBLOCK;
    ::close(lock_fd_);
    lock_fd_ = -1;
    if (!held) return Claim::Unguarded;
    // Whether or not the running copy answers, it holds the folder: a second one must not run.
    (void)ask_running_copy(instance_socket_path(folder_));  // it may be busy shutting down
    return Claim::AnotherRuns;
  }

  on_reopen_ = std::move(on_reopen);
  const QString socket = qt(instance_socket_path(folder_));
  // The lock is ours, so a socket file left there belongs to a copy that ended without cleaning up.
  QLocalServer::removeServer(socket);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { accept(); });
  // Without the socket a later copy still finds the lock and ends; only the reopen is lost.
  (void)server_->listen(socket);
  return Claim::First;
}

void InstanceGuard::accept() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // A peer that sends nothing useful is dropped after a short wait, never holding anything.
    QTimer::singleShot(kMessageWaitMs, peer, [peer] { peer->abort(); });
    QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
      const QByteArray got = peer->peek(kMessageCap);
      if (!got.contains('\n') && got.size() < kMessageCap) return;
      peer->abort();
      if (got.startsWith(kShow) && on_reopen_) on_reopen_();
    });
  }
}

void InstanceGuard::release() {
  if (server_) {
    server_->close();
    server_.reset();
  }
  on_reopen_ = nullptr;
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // closing the descriptor drops the lock
    lock_fd_ = -1;
  }
}

}  // namespace parvisel::shell
