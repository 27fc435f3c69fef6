// What every system's implementation of the platform calls must keep: descriptors that no child
// inherits, sockets that never raise SIGPIPE, the program's own path and a process's end seen at once.
#include "core/platform/system.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace platform = parvisel::platform;

namespace {

// Expects an open descriptor. On a bad one fcntl returns -1, which has every bit set and would
// read as true here and in non_blocking, so the tests assert the creating call first.
bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool non_blocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(PlatformSystem, DescriptorsCloseOnExecAndPeersGoneAreErrorsNotSignals) {
  int pipe_ends[2];
  ASSERT_EQ(platform::pipe_closed_on_exec(pipe_ends), 0);
  EXPECT_TRUE(closes_on_exec(pipe_ends[0]) && closes_on_exec(pipe_ends[1]));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);

  int pair[2];
  ASSERT_EQ(platform::local_socket_pair(pair), 0);
  EXPECT_TRUE(closes_on_exec(pair[0]) && closes_on_exec(pair[1]));
  EXPECT_TRUE(non_blocking(pair[0]) && non_blocking(pair[1]));
  char byte = 0;
  // The other end is still open, so an empty socket gives -1 with EAGAIN; had it been closed, read
  // would return 0 for end of file. errno is checked before another call can change it.
  EXPECT_EQ(::read(pair[0], &byte, 1), -1);  // empty, and it does not wait
  EXPECT_EQ(errno, EAGAIN);
  ::close(pair[0]);
  ::close(pair[1]);

  const int listener = platform::tcp_socket_closed_on_exec();
  ASSERT_GE(listener, 0);
  EXPECT_TRUE(closes_on_exec(listener));
  // Zeroed, so the port is 0 and bind lets the kernel choose a free one. getsockname then writes
  // the chosen port back into address, which connect uses below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes a loopback connection into the listen queue, so connect returns before
  // accept is called and one thread can play both ends.
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int accepted = platform::accept_closed_on_exec(listener);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(closes_on_exec(accepted));

  // The peer has gone: sending fails with EPIPE (the test process would die of SIGPIPE otherwise).
  ::close(client);
  ssize_t sent = 0;
  // The first send may still succeed, since the kernel only learns that the peer is gone from the
  // reset that answers it. The loop sends single bytes until one fails, at most 100, and stops
  // there so that errno belongs to that failure.
  for (int i = 0; i < 100 && sent >= 0; ++i) sent = platform::send_without_sigpipe(accepted, "x", 1);
  EXPECT_EQ(sent, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
  ::close(accepted);
  ::close(listener);
}

TEST(PlatformSystem, TheRunningProgramAndTheEndOfAProcessAreSeen) {
  const auto self = platform::running_program();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(self.is_absolute());
  EXPECT_EQ(self.filename(), "test_core_platform");
  EXPECT_TRUE(std::filesystem::is_regular_file(self)) << self;

  const pid_t child = ::fork();
  // The child must never return into the test runner: it sleeps in pause until the kill below ends
  // it.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const int ended = platform::process_end_descriptor(child);
  ASSERT_GE(ended, 0);
  pollfd p{ended, POLLIN, 0};
  // With a timeout of 0 poll only looks: no event while the child lives.
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // still running
  ::kill(child, SIGKILL);
  // Waits up to five seconds, returning as soon as the descriptor turns readable. This comes
  // before waitpid, so the end is seen while the child has not yet been reaped.
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  ::close(ended);
  ::waitpid(child, nullptr, 0);
}

TEST(PlatformSystem, FilesLinksTimesAndErrorTexts) {
  parvisel::test::TempDir tmp;
  const auto file = tmp.write("a/file.txt", "text");
  std::filesystem::create_symlink(tmp.path() / "a", tmp.path() / "link");

  const int fd = platform::open_without_links(file.c_str());
  ASSERT_GE(fd, 0);
  ::close(fd);
  // file.txt is itself a regular file and only the folder before it is a link, so the refusal
  // covers every step of the path; a check of the last name alone would let this through.
  EXPECT_EQ(platform::open_without_links((tmp.path() / "link/file.txt").c_str()), -1);
  EXPECT_EQ(platform::open_without_links((tmp.path() / "a/missing").c_str()), -1);

  const int writable = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writable, 0);
  EXPECT_EQ(platform::flush_to_disk(writable), 0);
  ::close(writable);

  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_mtime holds whole seconds, so only that part of the time is compared.
  EXPECT_EQ(platform::modified_time(st).tv_sec, st.st_mtime);

  char buf[64];
  EXPECT_STREQ(platform::error_description(ENOENT, buf, sizeof buf), "No such file or directory");
}

}  // namespace
