#pragma once
// Pictures from files: sizes read from the header once, pixels decoded on a worker thread at the size
// they are drawn, kept in a bounded cache. Main thread only, except the decoding itself.
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace parvisel::ui {

class ImageStore {
 public:
  // The picture's own size in pixels; empty when the file cannot be read as a picture.
  QSizeF intrinsic(const std::filesystem::path& path);
  // The decoded picture scaled to device_size, or nullptr while it is being decoded or when the file is
  // unreadable (failed() tells which). Asking starts the decode.
  const QImage* picture(const std::filesystem::path& path, QSize device_size);
  bool failed(const std::filesystem::path& path);
  // Called on the main thread whenever a decode finished (windows redraw).
  void on_ready(std::function<void()> callback) { ready_ = std::move(callback); }
  // Blocks until no decode is in flight.
  void wait_idle();
  void clear();

 private:
  using Key = std::tuple<std::string, int, int>;
  struct Decoded {
    QImage image;
    bool done = false;
  };
  std::mutex mutex_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  std::map<std::string, QSizeF> sizes_;
  std::map<Key, Decoded> pictures_;
  std::function<void()> ready_;
};

ImageStore& image_store();

}  // namespace parvisel::ui
