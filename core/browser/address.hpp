#pragma once
// Web addresses as the lent browser takes them from the agent. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace parvisel::browser {

// The lower-case host of an http or https address (brackets of an IPv6 host kept, port dropped);
// none for any other address or an empty host.
std::optional<std::string> host_of(std::string_view address);

// The address to open for text the agent gave, or why it cannot be opened.
Result<std::string> web_url(std::string_view given);

}  // namespace parvisel::browser
