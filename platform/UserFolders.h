#pragma once

#include <optional>
#include <string>

namespace halvorn::platform {

// The user's Downloads folder as the desktop names it (XDG user folders),
// when it names one that exists.
std::optional<std::string> downloadsFolder();

} // namespace halvorn::platform
