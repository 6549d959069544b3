/*
 * Formats the current UTC time to whole seconds, copying the text before GLib's buffer is freed.
 */
#include "platform/Timestamp.h"

#include "platform/glib/GlibHandles.h"

namespace halvorn::platform {

std::string utcTimestampNow()
{
    GUniquePtr<GDateTime> now(g_date_time_new_now_utc());
    GUniquePtr<char> text(g_date_time_format(now.get(), "%Y-%m-%dT%H:%M:%SZ"));
    return text.get();
}

} // namespace halvorn::platform
