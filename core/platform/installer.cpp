#include "core/platform/installer.hpp"

#include <unistd.h>

#include <system_error>

#include "core/util/process.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::platform {

#ifndef __APPLE__
// In unzip.cpp: the archive's entries, never written outside the folder, at most max_bytes in all.
Status unzip_into(const std::filesystem::path& archive, const std::filesystem::path& into, std::uint64_t max_bytes);
#endif

namespace {

constexpr size_t kToolErrorChars = 300;

#ifdef __APPLE__
// One shell word that the shell hands on unchanged, whatever the text holds.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
#endif

}  // namespace

std::string_view release_platform() {
#if defined(__APPLE__)
  return "darwin-universal";
#elif defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux";
#endif
}

std::string_view bundle_executable() {
#ifdef __APPLE__
  return "Contents/MacOS/Parvisel";
#else
  return "bin/parvisel";
#endif
}

std::string_view bundle_info() {
#ifdef __APPLE__
  return "Contents/Info.plist";
#else
  return "Info.plist";
#endif
}

Status run_tool(const std::vector<std::string>& argv) {
  const std::string& program = argv.at(0);
  auto ran = process::run(argv);
  if (!ran) return fail(program + ": " + ran.error());
  if (ran->exit_code == 0) return {};
  std::u32string err = text::code_points(text::trim(text::lossy_utf8(ran->err)));
  if (err.size() > kToolErrorChars) err.resize(kToolErrorChars);
  return fail(program + " failed: " + text::to_utf8(err));
}

Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into,
                      [[maybe_unused]] std::uint64_t max_bytes) {
#ifdef __APPLE__
  return run_tool({"/usr/bin/ditto", "-x", "-k", archive.string(), into.string()});
#else
  return unzip_into(archive, into, max_bytes);
#endif
}

Status check_bundle([[maybe_unused]] const std::filesystem::path& bundle) {
#ifdef __APPLE__
  if (auto signed_ok = run_tool({"/usr/bin/codesign", "--verify", "--deep", "--strict", bundle.string()}); !signed_ok)
    return signed_ok;
  return run_tool({"/usr/sbin/spctl", "--assess", "--type", "execute", bundle.string()});
#else
  return {};
#endif
}

Status copy_bundle(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef __APPLE__
  return run_tool({"/usr/bin/ditto", from.string(), to.string()});
#else
  std::error_code ec;
  std::filesystem::copy(from, to,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
#endif
}

std::vector<std::string> relaunch_command(const std::filesystem::path& helper, const std::filesystem::path& bundle,
                                          pid_t pid) {
  return {helper.string(), std::to_string(kRelaunchWait.count()), std::to_string(pid),
          std::filesystem::absolute(bundle / bundle_executable()).string()};
}

void relaunch(const std::filesystem::path& bundle) { relaunch_after(bundle, ::getpid()); }

void relaunch_after(const std::filesystem::path& bundle, pid_t pid) {
#ifdef __APPLE__
  (void)pid;
  // The pause lets this copy quit before the new one opens.
  (void)process::start_detached({"/bin/sh", "-c", "sleep 1; /usr/bin/open -n " + shell_word(bundle.string())});
#else
  process::Options options;
  options.search_path = false;
  options.new_group = true;
  // The new copy's own helper first: after the swap the running program's folder, and the helper beside
  // it, are gone, and without a helper the new copy would start while this one still runs.
  auto helper = process::helper_program_for(bundle / bundle_executable(), kRelaunchHelper, {});
#ifdef PARVISEL_RELAUNCH_BUILT
  if (!helper) helper = process::helper_program(kRelaunchHelper, PARVISEL_RELAUNCH_BUILT);
#else
  if (!helper) helper = process::helper_program(kRelaunchHelper, {});
#endif
  // Without the helper an update still ends with the new copy running, at the risk of a race.
  std::vector<std::string> argv = helper ? relaunch_command(*helper, bundle, pid)
                                         : std::vector<std::string>{(bundle / bundle_executable()).string()};
  (void)process::start_detached(argv, options);  // a failure to start is reported nowhere by design
#endif
}

}  // namespace parvisel::platform
