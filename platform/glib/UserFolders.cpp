#include "platform/UserFolders.h"

#include <glib.h>

namespace halvorn::platform {

std::optional<std::string> downloadsFolder()
{
    // GLib reads the user folders once per process; a folder made later is still found.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!folder || !g_file_test(folder, G_FILE_TEST_IS_DIR))
        return std::nullopt;
    return std::string(folder);
}

} // namespace halvorn::platform
