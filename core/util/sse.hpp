#pragma once
// Server-sent events assembled from the lines of a stream: "event: " names the event, "data: " lines
// are joined with nothing between them, and an empty line ends the event.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace parvisel::sse {

struct Event {
  std::string name;
  std::string data;
};

// Largest data of one event; more fails the stream.
inline constexpr std::size_t kMaxData = std::size_t{32} << 20;

class Reader {
 public:
  // Takes one line (its line end already removed). At an empty line the event is given out when it has
  // a name; name and data are emptied either way. Lines of other fields, comments and field names without
  // the blank after the colon are ignored.
  Result<std::optional<Event>> line(std::string_view line);
  // What the event being gathered can still take: capping the next line by it keeps the line still
  // arriving and the data before it within kMaxData together.
  std::size_t room() const { return kMaxData - data_.size(); }

 private:
  std::string name_;
  std::string data_;
};

}  // namespace parvisel::sse
