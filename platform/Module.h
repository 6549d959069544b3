#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace halvorn::platform {

struct ModuleFailure {
    std::string description; // the loader's text
};

// Loads a shared module with everything it needs, for good, and answers the
// address of its function `entry`.
std::variant<void*, ModuleFailure> loadModuleFunction(const std::filesystem::path& module, const char* entry);

} // namespace halvorn::platform
