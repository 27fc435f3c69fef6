/*
 * Drains up to two pipes: pump polls those still open, and read_block takes one block from each
 * that is ready. A descriptor of -1 marks a pipe as closed, which makes close_pipe harmless to
 * repeat. Once both are -1, pump sleeps instead of polling and the loop in finish ends.
 */
#include "core/tools/output_pipes.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace parvisel::tools {

namespace {

constexpr size_t kBlock = 8192;

void sleep_for(std::chrono::milliseconds wait) {
  timespec left{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

OutputPipes::OutputPipes(int out_fd, int err_fd, size_t cap) : fds_{out_fd, err_fd}, cap_(cap) {}

OutputPipes::~OutputPipes() {
  close_pipe(0);
  close_pipe(1);
}

void OutputPipes::close_pipe(int index) {
  if (fds_[index] >= 0) ::close(fds_[index]);
  fds_[index] = -1;
}

void OutputPipes::read_block(int index) {
  char block[kBlock];
  ssize_t n;
  do {
    n = ::read(fds_[index], block, sizeof block);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n < 0 && errno == EAGAIN) return;
    close_pipe(index);
    return;
  }
  // The cap is tested before the append, so the buffer may pass it by less than one block: with a
  // cap of 10000, two full blocks leave 16384 bytes.
  if (buffer_.size() < cap_) buffer_.append(block, static_cast<size_t>(n));
}

void OutputPipes::pump(std::chrono::milliseconds wait) {
  pollfd polled[2];
  int which[2];
  nfds_t count = 0;
  for (int i = 0; i < 2; ++i) {
    if (fds_[i] < 0) continue;
    polled[count] = {fds_[i], POLLIN, 0};
    which[count++] = i;
  }
  if (count == 0) {
    sleep_for(std::min(wait, idle_));
    if (idle_ < wait) idle_ *= 2;
    return;
  }
  if (::poll(polled, count, static_cast<int>(wait.count())) <= 0) return;  // quiet, or a signal
  // Any event counts, not just POLLIN: a hangup can come alone, and it takes the read returning 0
  // to close the pipe; otherwise poll would keep returning at once.
  for (nfds_t k = 0; k < count; ++k)
    if (polled[k].revents != 0) read_block(which[k]);
}

void OutputPipes::finish(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (open()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pump(left);
  }
  close_pipe(0);
  close_pipe(1);
}

}  // namespace parvisel::tools
