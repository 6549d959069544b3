#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

namespace halvorn::platform {

void raiseDescriptorLimit()
{
    // Linux keeps the hard limit finite, at most the kernel's nr_open.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace halvorn::platform
