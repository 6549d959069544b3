#pragma once

#include <filesystem>
#include <string_view>

namespace halvorn {

// The user's home folder.
std::filesystem::path homeFolder();

// The per-user support folder under the given home folder. It holds
// server.log, pycache, hub-path and, unless HV_SUPPORT moves it, app.log.
std::filesystem::path supportDirFor(const std::filesystem::path& home);

// Appends one time-stamped line to app.log, made when missing, and never
// fails towards its caller. A line that cannot be written whole is not
// written; anything but a regular file in the log's place takes none.
// HV_SUPPORT, read at every call, names the folder for app.log instead of the
// support folder. The folder is never created here. A message is written as
// one line of text (platform::utf8::oneLineOfText): its control characters
// and bytes that are not UTF-8 escaped.
void appLog(const std::filesystem::path& supportDir, std::string_view message);

} // namespace halvorn
