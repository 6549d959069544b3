#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace halvorn {

// The user's home folder.
std::filesystem::path homeFolder();

// The per-user support folder under the given home folder. It holds
// server.log, pycache, hub-path and, unless HV_SUPPORT moves it, app.log.
std::filesystem::path supportDirFor(const std::filesystem::path& home);

// Appends one time-stamped line to app.log and never fails towards its
// caller. HV_SUPPORT, read at every call, names the folder for app.log
// instead of the support folder. The folder is never created here. A message
// is written as one line of text (platform::utf8::oneLineOfText): its control
// characters and bytes that are not UTF-8 escaped.
void appLog(const std::filesystem::path& supportDir, std::string_view message);

// Gives a finished file a name that must not exist yet: 0, or -1 with errno
// set (EEXIST when the name is taken).
using RenameWithoutReplacing = std::function<int(const char* from, const char* to)>;
int renameWithoutReplacing(const char* from, const char* to);

// Creates the file holding the content: it appears whole or not at all, and
// never in place of an existing file. The content is written to a temporary
// file that is then renamed without replacing, or, where the file system
// refuses that, linked to its name and removed. False when it was not
// created; errno is then EEXIST if the file already existed.
bool createWhole(const std::filesystem::path& file, std::string_view content,
                 const RenameWithoutReplacing& rename = renameWithoutReplacing);

} // namespace halvorn
