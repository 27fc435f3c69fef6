#pragma once
// Read-only access to the members of a zip container, with every inflation bounded: one member by
// kMemberCap and the whole archive by kArchiveBudget, whatever the headers claim.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace parvisel::docs {

class ZipArchive {
 public:
  struct OpenError {
    bool not_zip = false;  // the file opened but holds no readable central directory
    std::string message;   // otherwise: the system's error text
  };

  struct Member {
    enum class State { read, refused, too_big };
    State state = State::refused;
    std::string bytes;
  };

  static Expected<ZipArchive, OpenError> open(const std::filesystem::path& path);

  // Member names (raw bytes) in archive order.
  const std::vector<std::string>& names() const { return names_; }
  bool has(std::string_view name) const;

  // refused: the archive would not open the member; too_big: over the member cap or the rest of the
  // budget. A failure is a damaged stream or a failed read.
  Result<Member> read(std::string_view name);
  // Whether some member was left unread because the budget ran out.
  bool budget_spent() const { return budget_spent_; }

 private:
  struct Closer {
    void operator()(zip_t* z) const { zip_discard(z); }
  };
  std::unique_ptr<zip_t, Closer> zip_;
  std::vector<std::string> names_;
  uint64_t budget_left_ = 0;
  bool budget_spent_ = false;
};

}  // namespace parvisel::docs
