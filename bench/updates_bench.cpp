// What the update jobs do off the window's thread, against an update site on 127.0.0.1 with a release
// signed here: the check of the release list, and the installation (download proven against the signed
// digest, unpack and check, swap) of an archive of a few sizes. Each is how long the window would freeze
// were it run there.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/platform/installer.hpp"
#include "core/update/update.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/release_kit.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace parvisel;
namespace stdfs = std::filesystem;

constexpr std::string_view kVersion = "99.0";

// An application folder whose payload is one file of this many bytes (stored, as the tests make them).
std::string archive_of(std::size_t payload) {
  auto entries = test::app_entries(kVersion);
  entries.push_back({std::string(platform::kBundleName) + "/lib/v1/payload.bin", std::string(payload, 'p')});
  return test::make_zip(entries);
}

struct Site {
  explicit Site(const std::string& archive) {
    const Json list = test::release_list(key, kVersion, "Parvisel-99.0.zip", archive);
    service.route("GET", "/latest.json", [list](const test::Seen&) { return test::Answer::json(list); });
    service.route("GET", "/Parvisel-99.0.zip",
                  [archive](const test::Seen&) { return test::Answer::text(archive, 200, "application/zip"); });
  }
  test::ReleaseKey key;
  test::FakeService service{test::FakeService::Delivery::AtOnce};
  test::EnvGuard url{"PARVISEL_UPDATE_URL", service.base()};
};

void CheckReleaseList(benchmark::State& state) {
  Site site(archive_of(16));
  for (auto _ : state) {
    auto found = update::check("26.1114.1", site.key.array());
    if (!found || !*found) state.SkipWithError("no release found");
  }
}
BENCHMARK(CheckReleaseList)->Unit(benchmark::kMillisecond);

void InstallRelease(benchmark::State& state) {
  const std::string archive = archive_of(static_cast<std::size_t>(state.range(0)) << 20);
  Site site(archive);
  auto found = update::check("26.1114.1", site.key.array());
  if (!found || !*found) {
    state.SkipWithError("no release found");
    return;
  }
  const update::Release release = **found;
  test::TempDir dir;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string at = "round" + std::to_string(++round);
    dir.write(at + "/Apps/" + std::string(platform::kBundleName) + "/" + std::string(platform::bundle_executable()),
              "old");
    const stdfs::path installed = dir / (at + "/Apps/" + std::string(platform::kBundleName));
    const stdfs::path downloads = dir / (at + "/updates");
    state.ResumeTiming();
    auto stored = update::download(release, downloads);
    if (!stored) {
      state.SkipWithError("download failed");
      break;
    }
    auto bundle = update::unpack_and_check(*stored, downloads, release.version);
    if (!bundle || !update::swap_in(*bundle, installed)) {
      state.SkipWithError("install failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(archive.size()));
}
BENCHMARK(InstallRelease)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
