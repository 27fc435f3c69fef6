/*
 * Keeps one cloud session in step with the open flag and the link, and carries its pictures from
 * the stream thread to the window. tick starts, replaces or ends the session; on_cloud_frame
 * decodes each picture and leaves it in the slot, where swap_frame collects it. The slot's session
 * number joins the two sides: release raises it, which turns late pictures away.
 */
#include "desktop/shell/browser_panel.hpp"

#include <utility>

namespace parvisel::shell {

namespace {

std::uint32_t device_pixels(double logical, float scale) {
  const float product = static_cast<float>(logical) * scale;
  if (!(product > 0)) return 0;  // negative, zero or not a number
  // The largest float below 2^32; casting anything greater would be undefined. In range the
  // fraction is cut: 100.5 at scale 1.5 is 150.75, so 150.
  if (product > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(product);
}

bool same_page(const viewer::View& a, const viewer::View& b) {
  return a.url == b.url && a.title == b.title && a.problem == b.problem && a.driver == b.driver && a.notice == b.notice;
}

}  // namespace

PixelSize device_size(QRectF bounds, float scale) {
  return {device_pixels(bounds.width(), scale), device_pixels(bounds.height(), scale)};
}

void on_cloud_frame(FrameSlot& slot, std::uint64_t session, const Wake& wake, const viewer::Frame& frame) {
  PixelSize area;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.session != session) return;
    area = slot.area;
  }
  auto decoded = decode_frame(frame, area, [&] {
    std::lock_guard lock(slot.mutex);
    return slot.session == session;
  });
  if (!decoded) return;
  FramePtr made = std::make_shared<const views::DecodedFrame>(std::move(*decoded));
  FramePtr replaced;  // released after the lock
  {
    std::lock_guard lock(slot.mutex);
    // Checked again because the decoding ran unlocked, and release may have moved the slot on
    // meanwhile.
    if (slot.session != session) return;
    replaced = std::exchange(slot.waiting, std::move(made));
  }
  if (wake) wake();
}

void BrowserPanel::attach(ui::Window& window) {
  if (!address) address = std::make_unique<ui::Input>(window);
  if (!page_focus) page_focus.emplace(window);
}

void BrowserPanel::release() {
  FramePtr dropped;
  {
    std::lock_guard lock(slot_->mutex);
    ++slot_->session;  // a picture on its way from the old stream thread finds another session
    dropped = std::move(slot_->waiting);
  }
  // Takes over the raised number so that the next start gets an unused one: session 2 ends as 3,
  // and tick then starts 4. Only the window's thread writes the slot's number, so this read needs
  // no lock.
  sessions_ = slot_->session;
  cloud_.reset();  // sets the stop flag and sends Stop
}

viewer::FrameFn BrowserPanel::frame_fn(Wake wake) const {
  // Holds the slot and the number by value, not the panel, so a late call never touches a
  // destroyed panel.
  return [slot = slot_, session = sessions_, wake = std::move(wake)](const viewer::Frame& frame) {
    on_cloud_frame(*slot, session, wake, frame);
  };
}

bool BrowserPanel::tick(const Wake& wake, float scale) {
  if (!open) {
    if (!cloud_) return false;
    release();
    frame.reset();
    return true;
  }
  // Unlike closing, losing the link leaves the last picture in place; forget_link clears it.
  if (!link) {
    if (!cloud_) return false;
    release();
    return true;
  }

  bool changed = false;
  if (!cloud_ || cloud_->link != link) {
    const PixelSize size = size_cell->bounds ? device_size(*size_cell->bounds, scale) : kFirstStreamSize;
    last_size_ = size;
    release();
    const std::uint64_t session = ++sessions_;
    {
      std::lock_guard lock(slot_->mutex);
      // Set before Cloud::start, since the first picture may arrive at once and would be dropped
      // under another number.
      slot_->session = session;
      slot_->area = size_cell->bounds ? size : PixelSize{};
    }
    cloud_.emplace(CloudSession{Cloud::start(link, size.width, size.height, frame_fn(wake), scale), link});
    changed = true;
  }

  // Locked only for the copy; compared outside.
  viewer::View seen = cloud_->cloud.view()->read();
  if (!same_page(seen, page)) {
    page = std::move(seen);
    changed = true;
  }

  if (size_cell->bounds) {
    const PixelSize size = device_size(*size_cell->bounds, scale);
    if (size != last_size_) {
      last_size_ = size;
      {
        std::lock_guard lock(slot_->mutex);
        slot_->area = size;
      }
      send(viewer::Command::Resize{size.width, size.height, scale});
    }
  }

  std::lock_guard lock(slot_->mutex);
  // Stays true on every tick until swap_frame empties the slot.
  return changed || slot_->waiting != nullptr;
}

void BrowserPanel::send(viewer::Command command) {
  // A session left over from another link never takes the owner's input.
  if (!cloud_ || cloud_->link != link) return;
  (void)cloud_->cloud.send(std::move(command));  // false once its control thread ended: dropped
}

void BrowserPanel::set_driver(const std::string& driver) {
  if (!cloud_ || cloud_->link != link) return;
  page.driver = driver;
  cloud_->cloud.view()->update([&](viewer::View& v) { v.driver = driver; });
}

void BrowserPanel::swap_frame() {
  FramePtr next;
  {
    std::lock_guard lock(slot_->mutex);
    next = std::move(slot_->waiting);
  }
  // The picture it replaces lives on in the tree being drawn until that tree goes.
  if (next) frame = std::move(next);
}

void BrowserPanel::forget_link() {
  link.reset();
  if (cloud_) release();
  frame.reset();
  page = {};
  address_shown.clear();
  if (address) ui::clear_input(*address);
}

}  // namespace parvisel::shell
