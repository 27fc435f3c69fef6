#include "core/tools/chars.hpp"

#include "core/util/text.hpp"

namespace parvisel::tools {

std::string_view first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t count = 0; count < n && pos < text.size(); ++count) {
    if (!text::next_code_point(text, pos)) ++pos;
  }
  return text.substr(0, pos);
}

}  // namespace parvisel::tools
