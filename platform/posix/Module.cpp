#include "platform/Module.h"

#include <dlfcn.h>

namespace halvorn::platform {

std::variant<void*, ModuleFailure> loadModuleFunction(const std::filesystem::path& module, const char* entry)
{
    // Global, as the libraries would be had the executable named them: the
    // modules they load in turn find them.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        return ModuleFailure{::dlerror()};
    void* function = ::dlsym(handle, entry);
    if (!function)
        return ModuleFailure{::dlerror()};
    return function;
}

} // namespace halvorn::platform
