/*
 * Has glibc give free heap memory back to the system.
 */
#include "platform/Memory.h"

#include <malloc.h>

namespace halvorn::platform {

void returnFreeMemory()
{
    ::malloc_trim(0);
}

} // namespace halvorn::platform
