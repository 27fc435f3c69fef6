#pragma once
// What installing a new release needs from the operating system: the shape of the installed
// application folder, unpacking the release archive, the system's own checks of the new copy,
// copying it beside the installed one, and starting it.
//
// macOS: the application bundle "Parvisel.app" (executable Contents/MacOS/Parvisel), unpacked with
// ditto, checked with codesign and spctl, started with "open -n".
// Elsewhere: an application folder of the same name holding bin/parvisel and Info.plist, unpacked
// with libzip (entries may not leave the folder), started directly.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace parvisel::platform {

// The entry of a release list that holds this system's build.
std::string_view release_platform();

inline constexpr std::string_view kBundleName = "Parvisel.app";
// Inside the application folder: the program, and the description naming its identifier and version.
std::string_view bundle_executable();
std::string_view bundle_info();

// Unpacks the release archive into an existing empty folder. Elsewhere than on macOS, an archive that
// unpacks to more than max_bytes in all is refused, as is a link that leads out of its top folder.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into, std::uint64_t max_bytes);

// The system's checks of an unpacked application (code signature, assessment); none on Linux, where
// the signed digest of the archive is the whole proof.
Status check_bundle(const std::filesystem::path& bundle);

// Copies the application folder to a new path (links kept as links).
Status copy_bundle(const std::filesystem::path& from, const std::filesystem::path& to);

// Starts the application anew, not waited for; a failure to start is ignored. Elsewhere than on macOS
// the new copy starts once this process has ended (at most kRelaunchWait later), through the helper
// program kRelaunchHelper (the new copy's own, else the one beside this program); without one it starts
// at once.
void relaunch(const std::filesystem::path& bundle);
// The same, waiting for another process instead of this one (tests).
void relaunch_after(const std::filesystem::path& bundle, pid_t pid);

inline constexpr std::chrono::seconds kRelaunchWait{60};
inline constexpr std::string_view kRelaunchHelper = "parvisel-relaunch";
// The helper's command: wait for pid, then run the application folder's program.
std::vector<std::string> relaunch_command(const std::filesystem::path& helper, const std::filesystem::path& bundle,
                                          pid_t pid);

// Runs a system program to its end. Fails with "{program}: {error}" when it cannot start and
// "{program} failed: {its error output, trimmed, first 300 characters}" when it does not succeed.
Status run_tool(const std::vector<std::string>& argv);

}  // namespace parvisel::platform
