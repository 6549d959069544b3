/*
 * Copies the URI schemes that GIO's default VFS supports into owned strings; a null list gives an
 * empty result.
 */
#include "platform/FileSystemSchemes.h"

#include <gio/gio.h>

namespace halvorn::platform {

std::vector<std::string> fileSystemSchemes()
{
    std::vector<std::string> schemes;
    for (const char* const* scheme = g_vfs_get_supported_uri_schemes(g_vfs_get_default()); scheme && *scheme; ++scheme)
        schemes.emplace_back(*scheme);
    return schemes;
}

} // namespace halvorn::platform
