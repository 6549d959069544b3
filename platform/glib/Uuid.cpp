/*
 * Upper-cases GLib's random UUID, which comes in lower case, and returns a copy.
 */
#include "platform/Uuid.h"

#include "platform/glib/GlibHandles.h"

namespace halvorn::platform {

std::string randomUuid()
{
    GUniquePtr<char> lower(g_uuid_string_random());
    GUniquePtr<char> upper(g_ascii_strup(lower.get(), -1));
    return upper.get();
}

} // namespace halvorn::platform
