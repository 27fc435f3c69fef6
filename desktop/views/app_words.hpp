#pragma once
// The words that name this computer and the running program, in one place for every view that says them.
// Constants only.
#include <string>
#include <string_view>

#include "desktop/build_version.hpp"

namespace parvisel::views {

#if defined(__APPLE__)
inline constexpr std::string_view kThisComputer = "This Mac";
inline constexpr std::string_view kOnThisComputer = "on this Mac";
inline constexpr std::string_view kWhichBrowserNote = "Passkeys from your iCloud Keychain work only in Google Chrome.";
#else
inline constexpr std::string_view kThisComputer = "This computer";
inline constexpr std::string_view kOnThisComputer = "on this computer";
// Elsewhere passkeys and sign-ins live in each browser's own profile.
inline constexpr std::string_view kWhichBrowserNote = "Each browser keeps its own sign-ins and passkeys.";
#endif

// "Parvisel 26.1114.1": the version the update check compares against.
inline std::string version_line() { return "Parvisel " + std::string(APP_VERSION); }
// "Parvisel 26.1114.1, build d4c2537".
inline std::string version_build_line() { return version_line() + ", build " + std::string(APP_BUILD); }

}  // namespace parvisel::views
