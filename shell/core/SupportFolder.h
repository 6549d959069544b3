#pragma once

#include <filesystem>
#include <string_view>

namespace halvorn {

// The user's home folder.
std::filesystem::path homeFolder();

// The per-user support folder under the given home folder. It holds
// server.log, pycache, hub-path and, unless HV_SUPPORT moves it, app.log.
std::filesystem::path supportDirFor(const std::filesystem::path& home);

// Appends one time-stamped line to app.log and never fails towards its
// caller. HV_SUPPORT, read at every call, names the folder for app.log
// instead of the support folder. The folder is never created here.
void appLog(const std::filesystem::path& supportDir, std::string_view message);

} // namespace halvorn
