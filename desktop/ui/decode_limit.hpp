#pragma once
// Qt keeps one allocation limit for every picture reader in the process. Each decoder reads while it
// holds a DecodeLimit of its own size: holders of one size read side by side, and another size waits
// until they are done, so no picture is ever read under a limit meant for a different decoder. A wait
// lasts as long as the readers ahead take, and no longer than their bounded work: it never gives up, so a
// busy machine delays a picture but never drops it. Any thread.
namespace parvisel::ui {

class DecodeLimit {
 public:
  // Waits for the readers under other limits to finish; the limit is in force once it returns.
  explicit DecodeLimit(int mib);
  ~DecodeLimit();
  DecodeLimit(const DecodeLimit&) = delete;
  DecodeLimit& operator=(const DecodeLimit&) = delete;

  // The readers waiting for their turn now, under any limit.
  static int waiting();
};

}  // namespace parvisel::ui
