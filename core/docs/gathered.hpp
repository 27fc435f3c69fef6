#pragma once
#include <string>

namespace parvisel::docs {

// Text gathered from a document before the cap.
struct Gathered {
  std::string text;
  bool cut_short = false;  // parts were left unread to keep the read bounded
};

}  // namespace parvisel::docs
