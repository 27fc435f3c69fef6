#pragma once
// The browser side panel's record: one cloud browser session kept on the current agent link while the
// panel is open, the panel's copy of its page state, the stream sized to the page area, and the pictures
// handed over from the session's stream thread through a one-place frame slot.
// Threading: a BrowserPanel is made and used on the window's thread. The stream thread reaches it only
// through the frame slot (a short lock around a move) and the wake; decoding (frame_decode.hpp) runs on
// that thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QRectF>

#include "core/cloud/cloud.hpp"
#include "core/link/link.hpp"
#include "core/viewer/view.hpp"
#include "desktop/shell/frame_decode.hpp"
#include "desktop/shell/wake.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/views/browser_panel.hpp"

namespace parvisel::shell {

using FramePtr = std::shared_ptr<const views::DecodedFrame>;

// The stream's size before the page area has been laid out.
inline constexpr PixelSize kFirstStreamSize{1280, 800};
// Logical bounds times the scale, in whole device pixels (truncated; clamped to the 32-bit range).
PixelSize device_size(QRectF bounds, float scale);

// The newest decoded picture not yet shown, for one session at a time.
struct FrameSlot {
  std::mutex mutex;
  FramePtr waiting;
  std::uint64_t session = 0;  // pictures of any other session are dropped
  PixelSize area;             // the page area in device pixels, once laid out: pictures are decoded to fit it
};

// The stream thread's side: decodes the picture and, while `session` is still the slot's, puts it in the
// slot in place of one not yet shown, then wakes the poll. Any thread.
void on_cloud_frame(FrameSlot& slot, std::uint64_t session, const Wake& wake, const viewer::Frame& frame);

class BrowserPanel {
 public:
  BrowserPanel() = default;
  BrowserPanel(const BrowserPanel&) = delete;
  BrowserPanel& operator=(const BrowserPanel&) = delete;

  // Makes the address input and the page area's focus handle (once, with the window).
  void attach(ui::Window& window);

  // Brings the cloud session in line with the open flag and the link, follows its page state and sizes
  // its stream to the page area; true when the panel should be drawn again.
  bool tick(const Wake& wake, float scale);
  // Hands one command to the cloud session of the current link; dropped when there is none.
  void send(viewer::Command command);
  // The driver after the owner's take-over or hand-back, shown before the service answers: written into
  // the copy and the session's View alike, so the next tick keeps it until the service says otherwise.
  void set_driver(const std::string& driver);
  // At the start of each frame: the waiting picture, if any, becomes the one on screen.
  void swap_frame();
  // The session ended: its cloud browser is let go at once, with its picture and page state.
  void forget_link();

  // What the current session's stream thread calls with each picture (on_cloud_frame on its slot).
  viewer::FrameFn frame_fn(Wake wake) const;

  bool session_running() const { return cloud_.has_value(); }
  PixelSize last_size() const { return last_size_; }

  bool open = false;
  std::shared_ptr<Link> link;  // the current core session's; none once it ended
  viewer::View page;           // the panel's copy of the session's page state; views read only this
  std::string address_shown;   // the address last put into the address input
  std::optional<ui::FocusHandle> page_focus;
  std::unique_ptr<ui::Input> address;
  std::shared_ptr<views::SizeCell> size_cell = std::make_shared<views::SizeCell>();
  FramePtr frame;  // on screen

 private:
  struct CloudSession {
    Cloud cloud;
    std::shared_ptr<Link> link;  // the one it was started on
  };
  // Ends the session (its threads see the stop flag) and turns its late pictures away.
  void release();

  std::optional<CloudSession> cloud_;
  std::shared_ptr<FrameSlot> slot_ = std::make_shared<FrameSlot>();
  std::uint64_t sessions_ = 0;
  PixelSize last_size_;
};

}  // namespace parvisel::shell
