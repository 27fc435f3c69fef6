// One running copy per configuration folder: a later copy brings the running window back and ends.
#include <sys/stat.h>

#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/shell/instance_guard.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::shell {
namespace {

using Claim = InstanceGuard::Claim;

// lstat does not follow a symbolic link, so the mode is that of the entry itself. Masking with
// 07777 drops the file type bits. When the call fails the expectation is recorded and the zeroed
// struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(InstanceGuard, ALaterCopyBringsTheRunningWindowBackAndEnds) {
  test::TempDir dir;
  const auto folder = dir / "config";
  int reopened = 0;
  InstanceGuard first(folder);
  ASSERT_EQ(first.claim([&] { ++reopened; }), Claim::First);
  // The folder made for it and both files are the owner's alone.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / kInstanceLock), 0600u);
  // Only the group and other bits must be clear here; the owner's bits may be anything.
  EXPECT_EQ(mode_of(folder / kInstanceSocket) & 077, 0u);

  InstanceGuard second(folder);
  EXPECT_EQ(second.claim([] { FAIL() << "the later copy must not listen"; }), Claim::AnotherRuns);
  // qWaitFor runs the event loop while it waits, so the test does not depend on the callback
  // having run before the later claim returned.
  EXPECT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, 3000));

  // Once released at the start of shutdown, a new copy (the update's relaunch) runs.
  first.release();
  InstanceGuard third(folder);
  EXPECT_EQ(third.claim([] {}), Claim::First);
}

TEST(InstanceGuard, ALeftoverSocketFromACrashDoesNotStopTheNextStart) {
  test::TempDir dir;
  const auto folder = dir.mkdir("config");
  // An ordinary file stands where the socket goes. Nothing listens behind it, yet a Unix socket
  // cannot be bound to a path that exists, so the claim has to get past it.
  dir.write("config/instance.sock", "not a socket");
  int reopened = 0;
  InstanceGuard guard(folder);
  ASSERT_EQ(guard.claim([&] { ++reopened; }), Claim::First);
  InstanceGuard later(folder);
  // The later claim also proves that the first one really listens, since its request must raise
  // the count.
  EXPECT_EQ(later.claim({}), Claim::AnotherRuns);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, 3000));
}

TEST(InstanceGuard, OnlyTheReopenRequestReopensAndSilentPeersAreDropped) {
  test::TempDir dir;
  int reopened = 0;
  InstanceGuard guard(dir.path());
  ASSERT_EQ(guard.claim([&] { ++reopened; }), Claim::First);
  const QString path = QString::fromStdString(instance_socket_path(dir.path()).string());

  QLocalSocket garbage, silent, flood;
  garbage.connectToServer(path);
  silent.connectToServer(path);
  flood.connectToServer(path);
  ASSERT_TRUE(garbage.waitForConnected(1000) && silent.waitForConnected(1000) && flood.waitForConnected(1000));
  // Three peers that never make the request: a whole line with other words, 4096 bytes without a
  // line end, and one that sends nothing.
  garbage.write("quit\n");
  flood.write(QByteArray(4096, 's'));
  // Each is closed by the running copy: the silent one after its short wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return garbage.state() == QLocalSocket::UnconnectedState; }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return flood.state() == QLocalSocket::UnconnectedState; }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return silent.state() == QLocalSocket::UnconnectedState; }, 4000));
  EXPECT_EQ(reopened, 0);
}

TEST(InstanceGuard, ALongFolderPathPutsTheSocketInTheRuntimeFolder) {
  test::TempDir dir;
  const auto runtime = dir.mkdir("run");
  test::EnvGuard env("XDG_RUNTIME_DIR", runtime.string());
  // This one name is longer than the 108 bytes a Unix socket address holds on Linux, so no socket
  // could be bound by its full path inside the folder.
  const auto deep = dir / std::string(120, 'd');
  EXPECT_EQ(instance_socket_path(dir.path()), dir / kInstanceSocket);
  const auto socket = instance_socket_path(deep);
  EXPECT_EQ(socket.parent_path(), runtime);
  // Long paths share one runtime folder, so two configurations must get different socket names or
  // each would take the other for its running copy.
  EXPECT_NE(socket, instance_socket_path(dir / std::string(121, 'd')));

  int reopened = 0;
  InstanceGuard guard(deep);
  ASSERT_EQ(guard.claim([&] { ++reopened; }), Claim::First);
  InstanceGuard later(deep);
  EXPECT_EQ(later.claim({}), Claim::AnotherRuns);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, 3000));
}

}  // namespace
}  // namespace parvisel::shell
