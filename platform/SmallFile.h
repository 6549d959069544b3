#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace halvorn::platform {

// The whole content of a regular file, links followed, of at most `limit`
// bytes; absent for anything else (a FIFO, a device, a folder), for a longer
// file, and when it cannot be read. It never waits for a writer. For the
// small files a user may have put anything in the place of.
std::optional<std::string> smallRegularFile(const std::filesystem::path& file, std::size_t limit);

} // namespace halvorn::platform
