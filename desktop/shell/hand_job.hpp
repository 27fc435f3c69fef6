#pragma once
// The hand-over job: files dropped on the window or pasted into the composer are copied into the
// handed-files folder off the window's thread. Pasted pictures are first written into this process's
// private paste folder, and the files the job wrote there are removed once copied; files named by path
// are never removed.
// Threading: start_hand runs the work on a worker that owns its order and holds nothing of the caller; its
// one result arrives on the receiver, followed by a wake. paste_folder may be called from any thread.
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/handed/handed.hpp"
#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

// A pasted picture: the extension of its format and its encoded bytes, asked for on the worker (encoding
// a large picture takes a while).
struct PastePicture {
  std::string extension;
  std::function<std::string()> bytes;
};

struct HandOrder {
  std::vector<PastePicture> pictures;        // handed first, in clipboard order
  std::vector<std::filesystem::path> files;  // handed from where they are
  std::string stamp;                         // the day's sub-folder, "2025-03-07"
  std::string clock;                         // the time in the pictures' names, "14.03.07"
};

// The order's stamp and clock from a local time.
HandOrder order_at(const std::tm& local);

// "parvisel-paste-XXXXXX" in the system's temporary folder: made on first use by mkdtemp (mode 0700),
// again when it has gone or is no longer a private folder of this user.
Result<std::filesystem::path> paste_folder();

// The whole hand-over on the calling thread: the pictures written, every file copied, the pictures' own
// files removed. A picture that could not be written gives a failure text like a refused file.
handed::Batch hand_now(HandOrder order);

chan::Receiver<handed::Batch> start_hand(HandOrder order, Wake wake);

}  // namespace parvisel::shell
