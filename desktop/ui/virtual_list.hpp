#pragma once
// The virtual list: a row count and a row builder; each frame builds only the rows that show. Heights
// measured by layout are cached per row (an estimate stands in for the rest), and the position is a
// row and an offset into it, so a frame costs the same for ten rows or a hundred thousand. Rows inserted
// or removed above keep the first visible row where it was; a list that follows its end stays at the
// end as rows arrive while the end is in view. Along its right edge a thumb shows where the view is
// and can be dragged; a control of the view's making brings the end back when it is out of view.
// The state belongs to the root view; main thread only.
#include <QPointer>
#include <QRectF>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/util/result.hpp"
#include "desktop/ui/element.hpp"

namespace parvisel::ui {

class Window;
class ThumbDrag;
struct ListChrome;

class ListState {
 public:
  ListState(Window& window, std::size_t count, float estimate_px);
  ~ListState();

  std::size_t count() const { return heights_.size(); }
  // A new list: heights forgotten, back at the top (or at the end when following it).
  void reset(std::size_t count);
  // Rows [start, end) are replaced by `inserted` new ones; refused (and nothing changes) unless
  // start <= end <= count().
  Status splice(std::size_t start, std::size_t end, std::size_t inserted);
  Status insert(std::size_t at, std::size_t n) { return splice(at, at, n); }
  // Forget a row's height (or all of them) so the estimate stands in until it shows again.
  void remeasure(std::size_t row);
  void remeasure_all();

  void set_follow_end(bool follow);
  bool follows_end() const { return follow_; }
  // Held at the end: arriving rows keep the end in view (also before the first layout).
  bool held_at_end() const { return stick_; }
  // Puts the row's top at the list's top (as far as the end allows).
  void scroll_to(std::size_t row);
  void scroll_to_end();
  // Positive moves towards the end.
  void scroll_by(float dy);
  // Rows that are whole lines of text `px` high each, in a list the view makes a whole number of lines
  // high: the list rests with a line at its top, never one cut there, and the wheel moves it by whole lines
  // (smaller steps add up to one).
  void set_line(float px) { line_ = px; }

  // As of the last layout: the first row that shows, how far its top is above the list's top, and
  // whether the last row's bottom shows.
  std::size_t first_visible() const { return anchor_; }
  float first_offset() const { return offset_; }
  bool at_end() const { return at_end_; }
  std::optional<float> measured(std::size_t row) const;
  // The last row is out of view and the list does not follow it there.
  bool end_out_of_view() const { return !heights_.empty() && !at_end_ && !stick_; }
  // The rows' whole height (estimates for the ones not measured) and how far the view's top is into it.
  float content_height() const;
  float position() const;
  // Puts the view's top that far into the rows; at the end it follows the end again.
  void scroll_to_position(float y);
  // The thumb taken `grab` px below its top: it follows the pointer until the left button is released;
  // with a window y, it first moves there.
  void hold_thumb(float grab, std::optional<float> window_y);
  // How many rows the last frame built (tests and benchmarks).
  std::size_t built() const { return built_.size(); }

 private:
  friend Element virtual_list(const std::shared_ptr<ListState>&, const std::function<Element(std::size_t)>&,
                              ListChrome);
  friend class ThumbDrag;
  struct Built {
    std::size_t row;
    QRectF rect;
  };
  float height(std::size_t row) const;
  void normalise();
  void record(std::size_t row, const QRectF& rect);
  // After layout: takes the position from where the rows landed and asks for another pass when they
  // fell short of the list's height or left a gap after the end.
  void settle(const QRectF& viewport);

  QPointer<Window> window_;
  float estimate_;
  std::vector<float> heights_;  // NaN: not measured yet
  std::size_t anchor_ = 0;
  float offset_ = 0;
  bool follow_ = false;
  bool stick_ = false;      // held at the end (following it)
  bool to_end_ = false;     // laid out from the end once (scroll_to_end, or a gap after the end)
  bool bottom_up_ = false;  // how the rows of this pass were built
  bool at_end_ = false;
  bool guessed_above_ = false;  // this pass built rows above the anchor at their estimates
  std::optional<float> viewport_h_;  // none until laid out once
  float viewport_top_ = 0;
  float width_ = -1;
  float line_ = 0;     // 0: rows of any height, scrolled by the pixel
  float pending_ = 0;  // wheel steps not yet a whole line
  std::vector<Built> built_;
  std::unique_ptr<ThumbDrag> drag_;  // while the thumb is held
};

using RowBuilder = std::function<Element(std::size_t row)>;

struct ListChrome {
  // Shown over the bottom of the list, centred, while the last row is out of view; a click on it goes
  // to the end and follows it again.
  std::optional<Element> jump;
};

// The list's element: it takes its size from the view (flex_1, h); the wheel scrolls it, and so does the
// thumb, dragged or pressed anywhere along its track.
Element virtual_list(const std::shared_ptr<ListState>& state, const RowBuilder& build, ListChrome chrome = {});

}  // namespace parvisel::ui
