#pragma once

#include <filesystem>
#include <optional>

namespace halvorn::platform {

// A folder of the executable's prefix, when it exists: bin/halvorn sits in
// <prefix>/bin, in the relocatable bundle as under /usr.
std::optional<std::filesystem::path> prefixFolder(const std::filesystem::path& relative);

} // namespace halvorn::platform
