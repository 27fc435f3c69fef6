/*
 * Gathers an event line by line in two buffers and hands it over at the empty line.
 */
#include "core/util/sse.hpp"

namespace parvisel::sse {

Result<std::optional<Event>> Reader::line(std::string_view line) {
  if (line.empty()) {
    std::optional<Event> out;
    if (!name_.empty()) out = Event{std::move(name_), std::move(data_)};
    // Moved-from strings have unspecified contents, and data without a name must not run into the
    // next event.
    name_.clear();
    data_.clear();
    return out;
  }
  if (line.starts_with("event: ")) {
    name_.assign(line.substr(7));
  } else if (line.starts_with("data: ")) {
    line.remove_prefix(6);
    if (data_.size() + line.size() > kMaxData) {
      data_.clear();
      return fail("an event of the stream was larger than 32 MiB");
    }
    data_.append(line);
  }
  return std::optional<Event>();
}

}  // namespace parvisel::sse
