/*
 * Finds a folder beside the running executable's own folder, or gives nothing when it isn't there.
 */
#include "platform/Prefix.h"

#include <system_error>

namespace halvorn::platform {

std::optional<std::filesystem::path> prefixFolder(const std::filesystem::path& relative)
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    // For /usr/bin/app and share/x this is /usr/share/x.
    const auto folder = (executable.parent_path() / ".." / relative).lexically_normal();
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

} // namespace halvorn::platform
