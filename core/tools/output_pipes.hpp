#pragma once
// Gathers a child's standard output and standard error into one buffer, in the order the blocks
// arrive, from one poll loop on the thread that watches the child.
#include <chrono>
#include <string>

namespace parvisel::tools {

class OutputPipes {
 public:
  // Takes ownership of both reading ends. Blocks are kept while the buffer holds fewer than cap
  // bytes; later ones are read and dropped, so the child never blocks on a full pipe.
  OutputPipes(int out_fd, int err_fd, size_t cap);
  ~OutputPipes();
  OutputPipes(const OutputPipes&) = delete;
  OutputPipes& operator=(const OutputPipes&) = delete;

  // Waits up to `wait` for output and reads one block (at most 8192 bytes) from each pipe that has
  // some, standard output first. With both pipes at their end it just sleeps: 1 ms the first time,
  // twice as long each time after, never more than `wait`, since a child usually ends right after
  // closing its output and short git commands would otherwise each wait out a whole poll.
  void pump(std::chrono::milliseconds wait);
  // Reads until both pipes reach their end or `limit` has passed; then closes them.
  void finish(std::chrono::milliseconds limit);
  bool open() const { return fds_[0] >= 0 || fds_[1] >= 0; }
  std::string take() { return std::move(buffer_); }

 private:
  void read_block(int index);
  void close_pipe(int index);

  int fds_[2];
  size_t cap_;
  std::string buffer_;
  std::chrono::milliseconds idle_{1};
};

}  // namespace parvisel::tools
