/*
 * Copies the process environment into owned strings, or removes one variable and returns its
 * value.
 */
#include "platform/Environment.h"

#include <cstdlib>

extern char** environ;

namespace halvorn::platform {

std::vector<std::string> processEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

std::optional<std::string> takeEnvironmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // Copied before the removal, as getenv's pointer may not stay valid after unsetenv.
    std::string taken = value;
    ::unsetenv(name);
    return taken;
}

} // namespace halvorn::platform
