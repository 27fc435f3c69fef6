// Downloads into the lent profile: one cap over all of them, and download ids that never name another path.
#include <atomic>

#include "tests/core/browser/chromium_fixture.hpp"
#include "core/browser/downloads.hpp"
#include "tests/core/browser/played_browser.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::browser::test {
namespace {

namespace fs = std::filesystem;

// Bytes in the profile's downloads folder, finished or arriving.
std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_error;
    const std::uintmax_t size = it->file_size(size_error);
    if (!size_error) total += size;
  }
  return total;
}

// A page that starts downloads of its own, and their files, served without a length in pieces with a
// pause before each: slow on purpose, so that the browser reports each download on its way (it does so
// about twice a second). Counts the downloads that ended here, sent whole or cut off by the browser.
class SlowFiles {
 public:
  SlowFiles(int files, std::size_t bytes, std::size_t piece, std::chrono::milliseconds pause) {
    std::string starts;
    for (int i = 0; i < files; ++i)
      starts += "{const a = document.createElement('a'); a.href = '/slow/" + std::to_string(i) +
                "'; a.download = 'f'; a.click();}";
    server_.Get("/start", [page = "<script>" + starts + "</script>"](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    server_.Get(R"(/slow/\d+)", [this, bytes, piece, pause](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"slow.bin\"");
      res.set_chunked_content_provider(
          "application/octet-stream",
          [bytes, piece, pause, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            if (sent == bytes) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(pause);
            const std::size_t n = std::min(piece, bytes - sent);
            sent += n;
            return sink.write(std::string(n, 's').data(), n);
          },
          [this](bool) { ++ended_; });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~SlowFiles() {
    server_.stop();
    thread_.join();
  }
  std::string page() const { return "http://127.0.0.1:" + std::to_string(port_) + "/start"; }
  int ended() const { return ended_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<int> ended_{0};
  int port_ = 0;
};

class DownloadCap : public ChromiumSuite {};

TEST_F(DownloadCap, DownloadsAPageStartsOnItsOwnStayUnderOneCapTogether) {
  // Eight downloads of 30000 bytes each against a cap of 100000.
  constexpr int kFiles = 8;
  constexpr std::size_t kSize = 30000;
  constexpr std::size_t kPiece = 10000;
  SlowFiles files(kFiles, kSize, kPiece, 700ms);
  auto opened = browser().act(Json{{"action", "open"}, {"url", files.page()}});
  ASSERT_TRUE(opened) << opened.error();

  // The window's watch polls as they arrive, until every download has ended at the server and nothing is
  // arriving in the folder any more; the folder never holds more than the cap and what arrives between two
  // reports of the browser.
  const fs::path folder = profile() / kDownloads;
  std::uintmax_t most = 0;
  std::vector<std::pair<std::string, std::uintmax_t>> seen;
  const bool settled = parvisel::test::eventually(
      [&] {
        browser().poll();
        most = std::max(most, folder_bytes(folder));
        seen.clear();
        for (const auto& f : fs::directory_iterator(folder)) {
          std::error_code ec;
          seen.emplace_back(f.path().filename().string(), f.file_size(ec));
        }
        std::sort(seen.begin(), seen.end());
        // An empty file is a download's name reserved before its bytes come, or a fault that stays.
        const bool arriving = std::any_of(
            seen.begin(), seen.end(), [](const auto& n) { return n.first.ends_with(".crdownload") || n.second == 0; });
        return files.ended() == kFiles && !arriving;
      },
      60s);
  ASSERT_TRUE(settled) << files.ended() << " of the downloads ended; the folder: " << seen.size() << " files";
  std::vector<std::string> names;
  for (const auto& [name, size] : seen) names.push_back(name);
  EXPECT_LE(most, kDownloadCap + 6 * kPiece);
  EXPECT_LE(folder_bytes(folder), kDownloadCap);
  // What is kept is whole; the ones that passed the cap were cancelled and their files removed.
  EXPECT_GE(names.size(), 1u);
  EXPECT_LT(names.size(), std::size_t{kFiles});
  for (const std::string& n : names) EXPECT_EQ(fs::file_size(folder / n), kSize) << n;
}

// A played browser that answers every command with an empty result and, once download events are asked
// for, reports these downloads as finished.
PlayedBrowser::Serve finishing(std::vector<std::string> guids) {
  return [guids = std::move(guids)](parvisel::test::WsServer::Peer& p) {
    while (auto text = p.read()) {
      auto command = json::parse_strict(*text);
      if (!command) continue;
      if (!PlayedBrowser::reply(p, *command)) return;
      if (json::text_at(*command, "method") != "Browser.setDownloadBehavior") continue;
      for (const std::string& guid : guids)
        (void)p.send(json::dump(
            Json{{"method", "Browser.downloadProgress"},
                 {"params", {{"guid", guid}, {"totalBytes", 5000}, {"receivedBytes", 5000}, {"state", "completed"}}}}));
    }
  };
}

TEST(DownloadIds, OnlyADownloadIdNamesAFile) {
  parvisel::test::TempDir dir;
  const fs::path profile = dir / "profile";
  const std::string id = "0b9a1e5c-7f0e-4b8e-9A3E-0f6b3c1d2e4f";
  const fs::path past_cap = dir.write("profile/Downloads/" + id, "0123456789");
  const fs::path victim = dir.write("profile/victim", "keep");
  // The played browser reports finished downloads over the cap: one with a real id, then ids that would
  // name the folder itself or a file beside it.
  PlayedBrowser played("about:blank", finishing({id, std::string(1, '\0'), std::string("\0/../victim", 11), "../victim",
                                                 "..", "", "/", id + "/../../victim", id.substr(1) + "/"}));
  (void)dir.write("profile/DevToolsActivePort", played.active_port_file());
  auto b = Browser::launch(dir / "no-browser", profile, true, {}, {.download_bytes = 1000});
  ASSERT_TRUE(b) << b.error();
  for (int i = 0; i < 20; ++i) (*b)->poll();

  EXPECT_FALSE(fs::exists(past_cap));
  EXPECT_TRUE(fs::is_directory(profile / kDownloads));
  EXPECT_EQ(parvisel::test::slurp(victim), "keep");

  for (const std::string& bad :
       {std::string(1, '\0'), std::string("../victim"), std::string(36, 'a'), id.substr(0, 35) + "/", id + "0"})
    EXPECT_FALSE(download_file(profile, bad)) << bad;
  EXPECT_EQ(download_file(profile, id, true), profile / (id + ".crdownload"));
}

}  // namespace
}  // namespace parvisel::browser::test

namespace parvisel::browser::test {
namespace {

// The browser's last rename can meet the cancel and leave an empty file after the download's last report.
TEST(DownloadSweep, WhatACancelledDownloadLeavesAfterItsLastReportIsRemoved) {
  parvisel::test::TempDir dir;
  const fs::path folder = dir / "Downloads";
  fs::create_directories(folder);
  Downloads downloads(folder, 100);
  const std::string id = "0b9a1e5c-7f0e-4b8e-9a3e-0f6b3c1d2e4f";
  auto report = [&](std::uint64_t bytes, const char* state) {
    return downloads.on_progress(Json{{"guid", id}, {"totalBytes", bytes}, {"receivedBytes", bytes}, {"state", state}});
  };
  EXPECT_EQ(report(200, "inProgress"), id);
  EXPECT_EQ(report(0, "canceled"), std::nullopt);
  const fs::path left = dir.write("Downloads/" + id, "");
  downloads.sweep();
  EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace parvisel::browser::test
