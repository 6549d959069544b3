/*
 * Logs each distinct message once, marking it told before the write is attempted.
 */
#include "shell/core/AppLogNotices.h"

#include "shell/core/SupportFolder.h"

namespace halvorn {

void AppLogNotices::tellOnce(std::string_view message)
{
    if (!told_.emplace(message).second)
        return;
    appLog(supportDir_, message);
}

} // namespace halvorn
