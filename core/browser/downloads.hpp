#pragma once
// The lent profile's downloads folder held under one cap over all its files: downloads are counted as
// their bytes arrive, and the one that would take the folder past the cap is cancelled and its file
// removed as soon as the browser reports it.
// Threading: used by the one thread that drives the browser.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/json.hpp"

namespace parvisel::browser {

class Downloads {
 public:
  // Counts what the folder holds already.
  Downloads(std::filesystem::path folder, std::uint64_t cap);

  // One progress report of the browser ({guid, totalBytes, receivedBytes, state}): the id of a download
  // to cancel now, if any. The files of a download past the cap are removed here.
  std::optional<std::string> on_progress(const Json& params);
  // Removes again what cancelled downloads left after their last report, for a while after it.
  void sweep();

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kEndedKept = 64;
  static constexpr auto kEndedWatch = std::chrono::seconds(10);
  void remove_files(std::string_view guid) const;

  std::filesystem::path folder_;
  std::uint64_t cap_;
  std::uint64_t settled_ = 0;                     // files that were there and finished downloads kept
  std::map<std::string, std::uint64_t> running_;  // the bytes of each download still arriving
  std::uint64_t running_total_ = 0;
  std::set<std::string> refused_;  // cancelled for the cap; whatever they still leave is removed
  std::vector<std::pair<std::string, Clock::time_point>> ended_;  // refused ones since their last report
};

// The file a download of this id is saved as (with ".crdownload" while it arrives), only when the id
// has a download id's shape: 8-4-4-4-12 hex digits. Any other id names no path.
std::optional<std::filesystem::path> download_file(const std::filesystem::path& folder, std::string_view guid,
                                                   bool arriving = false);

}  // namespace parvisel::browser
