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

// Where writing to a file starts: at its start (whatever it held goes) or at
// its end, every write (O_APPEND).
enum class WriteFrom { Start, End };

// A descriptor for writing to a regular file, which is made (0644) when it is
// missing; -1, with errno set, for anything else in its place (a FIFO, a
// device, a folder, a link, which is not followed) and when it cannot be
// opened. It never waits for a reader. The caller closes the descriptor,
// which is close-on-exec. For the files we write where a user may have put
// anything.
int openRegularForWriting(const std::filesystem::path& file, WriteFrom from);

} // namespace halvorn::platform
