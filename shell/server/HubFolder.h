#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvorn {

// Whether the folder holds the server program. Plain text concatenation:
// "" tests "/app/server.py", and a trailing "/" gives a double slash.
bool qualifiesAsHub(const std::string& folder);

// The remembered choice: the whole of hub-path, trimmed of white space and
// line breaks; absent when the file is missing, unreadable, not UTF-8, or no
// regular file (after links are followed) of at most hubPathLimit bytes.
std::optional<std::string> rememberedHub(const std::filesystem::path& supportDir);

// Far more than any real path: a larger hub-path was never written by us.
inline constexpr std::size_t hubPathLimit = 64 * 1024;

// Remembers a chosen hub in hub-path, replacing the file in one atomic write.
// Errors are ignored: a choice that cannot be remembered is still used.
void rememberHub(const std::filesystem::path& supportDir, const std::string& folder);

// The candidates in the order tried: the remembered choice, the resources'
// own hub, then Documents/Halvorn under the home folder.
std::vector<std::string> hubCandidates(const std::filesystem::path& supportDir,
                                       const std::optional<std::filesystem::path>& resources,
                                       const std::filesystem::path& home);

// The first candidate that qualifies, unchanged; reads files only.
std::optional<std::string> hubPath(const std::filesystem::path& supportDir,
                                   const std::optional<std::filesystem::path>& resources,
                                   const std::filesystem::path& home);

} // namespace halvorn
