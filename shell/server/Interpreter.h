#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvorn {

// Where an interpreter for the server may be found, in the order tried.
struct InterpreterSearch {
    std::optional<std::filesystem::path> resources = std::nullopt;
    std::vector<std::string> candidates{"/opt/homebrew/bin/python3", "/usr/local/bin/python3"};
    // The system's interpreter is used only when this check says the
    // developer tools are installed.
    std::string toolsCheck = "/usr/bin/xcode-select";
    std::string systemInterpreter = "/usr/bin/python3";
};

// True for an existing non-folder the user may execute; a link is judged by its target.
bool isExecutableFile(const std::string& path);

// The interpreter carried in the resources folder, if it can be executed.
std::optional<std::string> bundledPython(const std::optional<std::filesystem::path>& resources);

// The interpreter to start the server with. Blocks on the tools check, so it
// runs on the start-up worker, never on the main thread.
std::optional<std::string> pythonPath(const InterpreterSearch& search);

} // namespace halvorn
