#pragma once
// DevTools messages put together from the pieces a socket reads. An answer is kept whole. An event is
// kept whole up to kWholeEvent bytes and beyond that only its first kHead bytes, so a page's huge console
// lines cost the reading, not memory and parsing; an event of a method its reader does not handle is
// dropped unparsed as it arrives.
// Threading: one per socket, used by that socket's one reader.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.hpp"
#include "core/util/ws.hpp"

namespace parvisel::browser {

class Incoming {
 public:
  static constexpr std::size_t kWholeEvent = std::size_t{1} << 20;
  static constexpr std::size_t kHead = std::size_t{64} << 10;

  // Whether the reader handles events of this method; nullptr: every method.
  using Handles = bool (*)(std::string_view method);
  explicit Incoming(Handles handles = nullptr) : handles_(handles) {}

  struct Message {
    Json value;        // a JSON object
    // An event of which only the head was kept: later members are missing, the last text may end early.
    bool cut = false;
  };
  // Takes one Text or Binary frame (a whole message or a piece of one): the message it completes, when
  // that message is kept and is a JSON object.
  std::optional<Message> take(const ws::Frame& frame);
  // Forgets a message half read (its socket was replaced).
  void clear();

 private:
  enum class Keep { Undecided, Whole, Head, Nothing };
  void decide();

  Handles handles_;
  std::string kept_;
  std::size_t size_ = 0;
  bool event_ = false;
  Keep keep_ = Keep::Undecided;
};

// A JSON object cut short made whole: the longest prefix that ends at the edge of a value, or inside
// a string value (which then ends there), with what is open closed. None when nothing of it is whole.
std::optional<Json> parse_head(std::string_view head);

}  // namespace parvisel::browser
