#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvorn::platform {

// The process's environment as it is now, as "NAME=value" entries.
std::vector<std::string> processEnvironment();

// Takes a variable out of the process's environment and answers its value,
// if it was set. Before the first thread starts only, as every change of the
// environment.
std::optional<std::string> takeEnvironmentVariable(const char* name);

} // namespace halvorn::platform
