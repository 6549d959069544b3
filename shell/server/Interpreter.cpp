#include "shell/server/Interpreter.h"

#include "platform/Process.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvorn {

bool isExecutableFile(const std::string& path)
{
    struct stat status {};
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
    platform::LaunchSpec check;
    check.executable = search.toolsCheck;
    check.arguments = {"-p"};
    check.standardOutput = platform::StreamTarget::nullDevice();
    check.standardError = platform::StreamTarget::nullDevice();
    auto launched = platform::Process::launch(check);
    auto* process = std::get_if<std::shared_ptr<platform::Process>>(&launched);
    if (!process)
        return std::nullopt;
    (*process)->waitForExit();
    const auto status = (*process)->exitStatus();
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        return search.systemInterpreter;
    return std::nullopt;
}

} // namespace halvorn
