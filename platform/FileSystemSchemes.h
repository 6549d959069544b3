#pragma once

#include <string>
#include <vector>

namespace halvorn::platform {

// The URI schemes the desktop's virtual file system serves (GIO's default
// VFS): with GVfs running, trash, network shares, devices and archives as
// well as local files. The desktop opens such a URI as a file.
std::vector<std::string> fileSystemSchemes();

} // namespace halvorn::platform
