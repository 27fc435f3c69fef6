#pragma once
// What a live view of a browser (the lent one here, or the agent's own at the service) shares with the
// side panel: the owner's commands, the view's state and the pictures. Every type here owns its values.
// SharedView is safe to use from any thread; a FrameFn is moved to the session's thread and called
// only there.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/util/channel.hpp"

namespace parvisel::viewer {

// The bits of Command::Key's modifier mask.
inline constexpr std::uint32_t kAlt = 1;
inline constexpr std::uint32_t kControl = 2;
inline constexpr std::uint32_t kCommand = 4;
inline constexpr std::uint32_t kShift = 8;

// One command from the side panel to a live-view session. Coordinates are in the page's own pixels,
// the space of a frame's width and height.
struct Command {
  struct Navigate {
    std::string text;  // the address bar's text as typed
  };
  struct Back {};
  struct Forward {};
  struct Reload {};
  struct Click {
    std::uint32_t count = 1;
    double x = 0;
    double y = 0;
  };
  struct Wheel {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
  };
  struct Text {
    std::string text;
  };
  struct Key {
    std::uint32_t modifiers = 0;
    std::string key;  // a DOM key name: "Enter", "ArrowUp"
  };
  struct Resize {
    std::uint32_t width = 0;  // wanted picture size in device pixels
    std::uint32_t height = 0;
    float scale = 1;  // device pixels per page pixel
  };
  struct Take {};
  struct Release {};
  struct Stop {};

  using Kind = std::variant<Navigate, Back, Forward, Reload, Click, Wheel, Text, Key, Resize, Take, Release, Stop>;
  Kind kind;

  template <class K>
    requires std::is_constructible_v<Kind, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, Command>)
  Command(K&& k) : kind(std::forward<K>(k)) {}

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  template <class K>
  const K* get() const {
    return std::get_if<K>(&kind);
  }
};

using CommandSender = chan::Sender<Command>;
using CommandReceiver = chan::Receiver<Command>;

// The state of one live-view session as the side panel shows it.
struct View {
  std::string url;
  std::string title;
  std::string problem;  // why the session cannot show the page (empty when it can)
  std::string driver;   // who drives a cloud browser
  std::string notice;   // a cloud browser's last notice or refusal
  std::uint64_t frames = 0;

  bool operator==(const View&) const = default;
};

// One View behind a lock, shared by a session's threads and the panel. The lock is held only while
// the record is copied or changed, never across a network call or a frame callback.
class SharedView {
 public:
  SharedView() = default;
  explicit SharedView(View start) : view_(std::move(start)) {}
  SharedView(const SharedView&) = delete;
  SharedView& operator=(const SharedView&) = delete;

  View read() const;

  // Runs change on the record under the lock and gives back what it returned.
  template <class F>
  auto update(F&& change) -> std::invoke_result_t<F, View&> {
    std::lock_guard lock(mu_);
    return std::forward<F>(change)(view_);
  }

 private:
  mutable std::mutex mu_;
  View view_;
};

// One picture for the panel, in whatever encoding the sender used (the receiver guesses it).
struct Frame {
  std::string data;
  double width = 0;  // the page area the picture shows, in page pixels; 0 when not said
  double height = 0;
  std::uint64_t seq = 0;  // View::frames once this frame was counted; the first is 1
};

using FrameFn = std::function<void(Frame)>;

// Longest text a page or a service can put into the View (address, title, driver, notice, problem); the
// panel copies and lays out the View on every poll, so a longer text is cut at a character boundary.
inline constexpr std::size_t kMaxShown = std::size_t{64} << 10;
std::string shown(std::string_view text);

}  // namespace parvisel::viewer
