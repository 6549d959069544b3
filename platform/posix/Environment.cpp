/*
 * Copies each environ entry into a string of its own; a null environ gives an empty list.
 */
#include "platform/Environment.h"

extern char** environ;

namespace halvorn::platform {

std::vector<std::string> processEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

} // namespace halvorn::platform
