/*
 * Keeps a byte count of the downloads folder and names the download to cancel when a report would
 * take it past the cap. The constructor seeds settled_ from the files on disk; on_progress takes
 * an id's old figure out of the running total, weighs the new one against the rest, then records,
 * settles or refuses it. A refused id moves from refused_ to ended_ with its last report, and
 * sweep() goes on deleting its files for a while.
 */
#include "core/browser/downloads.hpp"

#include <algorithm>
#include <cmath>

#include "core/util/text.hpp"

namespace parvisel::browser {

namespace fs = std::filesystem;

namespace {

// Missing, non-numeric, NaN and negative figures count as 0; the cut at 1.8e19, just under 2^64,
// keeps the cast in range.
std::uint64_t bytes_at(const Json& params, std::string_view key) {
  const Json& v = json::at_or_null(params, key);
  if (!v.is_number()) return 0;
  const double d = v.get<double>();
  if (!(d > 0)) return 0;
  if (d >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(d);
}

}  // namespace

std::optional<fs::path> download_file(const fs::path& folder, std::string_view guid, bool arriving) {
  if (guid.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < guid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? guid[i] != '-' : text::hex_digit(guid[i]) < 0) return std::nullopt;
  }
  return folder / (std::string(guid) + (arriving ? ".crdownload" : ""));
}

Downloads::Downloads(fs::path folder, std::uint64_t cap) : folder_(std::move(folder)), cap_(cap) {
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_error;
    if (!it->is_regular_file(size_error)) continue;
    const std::uintmax_t size = it->file_size(size_error);
    if (!size_error) settled_ += size;
  }
}

void Downloads::remove_files(std::string_view guid) const {
  for (bool arriving : {false, true}) {
    if (auto file = download_file(folder_, guid, arriving)) {
      std::error_code ignored;
      fs::remove(*file, ignored);
    }
  }
}

void Downloads::sweep() {
  const auto now = Clock::now();
  for (auto it = ended_.begin(); it != ended_.end();) {
    // Removal comes before the age check, so an expired entry still gets one last try.
    remove_files(it->first);
    it = now - it->second > kEndedWatch ? ended_.erase(it) : std::next(it);
  }
}

std::optional<std::string> Downloads::on_progress(const Json& params) {
  std::string guid = json::text_at(params, "guid");
  const std::string state = json::text_at(params, "state");
  const std::uint64_t before = running_.contains(guid) ? running_[guid] : 0;
  running_total_ -= before;
  running_.erase(guid);
  sweep();
  if (refused_.contains(guid)) {
    remove_files(guid);
    if (state != "inProgress") {
      refused_.erase(guid);
      // A cancel that meets the browser's last rename can leave an empty file behind after this report.
      if (ended_.size() >= kEndedKept) ended_.erase(ended_.begin());
      ended_.emplace_back(guid, Clock::now());
    }
    return std::nullopt;  // its cancel was asked for already
  }
  if (state == "canceled") return std::nullopt;  // the browser removes what it had

  // A declared size counts before its bytes arrive; bytes beyond it count as they come.
  const std::uint64_t size = std::max(bytes_at(params, "totalBytes"), bytes_at(params, "receivedBytes"));
  const std::uint64_t others = settled_ + running_total_;
  // With a cap of 100 and 70 held by others, a size of 30 fits and 31 is refused. Testing others
  // first keeps the subtraction from wrapping.
  if (others > cap_ || size > cap_ - others) {
    remove_files(guid);
    // A finished download has nothing left to cancel, so its file is just removed.
    if (state != "inProgress") return std::nullopt;
    refused_.insert(guid);
    return guid;
  }
  if (state == "completed") {
    settled_ += size;
    return std::nullopt;
  }
  running_[guid] = size;
  running_total_ += size;
  return std::nullopt;
}

}  // namespace parvisel::browser
