#pragma once

#include <string>
#include <vector>

namespace halvorn::platform {

// The process's environment as it is now, as "NAME=value" entries.
std::vector<std::string> processEnvironment();

} // namespace halvorn::platform
