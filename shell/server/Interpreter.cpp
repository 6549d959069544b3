/*
 * Chooses the Python that runs the server by examining files, without starting any of them. A
 * choice that does not pass the test is passed over silently, and an absent result means that none
 * passed.
 */
#include "shell/server/Interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

namespace halvorn {

bool isExecutableFile(const std::string& path)
{
    struct stat status {};
    // The folder test is needed because X_OK on a folder means permission to search it and would
    // succeed. A dangling link already fails at stat.
    return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> bundledPython(const std::optional<std::filesystem::path>& resources)
{
    if (!resources)
        return std::nullopt;
    const std::string path = (*resources / "python/x86_64/bin/python3").string();
    if (!isExecutableFile(path))
        return std::nullopt;
    return path;
}

std::optional<std::string> pythonPath(const InterpreterSearch& search)
{
    if (auto bundled = bundledPython(search.resources))
        return bundled;
    for (const auto& candidate : search.candidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    if (isExecutableFile(search.systemInterpreter))
        return search.systemInterpreter;
    return std::nullopt;
}

} // namespace halvorn
