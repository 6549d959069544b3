#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn {

// Where an interpreter for the server may be found, in the order tried.
struct InterpreterSearch {
    std::optional<std::filesystem::path> resources = std::nullopt;
    std::vector<std::string> candidates{"/opt/homebrew/bin/python3", "/usr/local/bin/python3"};
    // The system's own interpreter, tried last: it is there when the
    // distribution's Python 3 package is installed.
    std::string systemInterpreter = "/usr/bin/python3";
};

// The distribution's package that gives the system interpreter; Halvorn
// offers to install it when no interpreter is found.
inline constexpr std::string_view systemInterpreterPackage = "python3";

// True for an existing non-folder the user may execute; a link is judged by its target.
bool isExecutableFile(const std::string& path);

// The interpreter carried in the resources folder, if it can be executed.
std::optional<std::string> bundledPython(const std::optional<std::filesystem::path>& resources);

// The interpreter to start the server with: the first that can be executed.
// It looks at files only; it runs on the start-up worker.
std::optional<std::string> pythonPath(const InterpreterSearch& search);

} // namespace halvorn
