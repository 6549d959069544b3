#pragma once

#include <functional>
#include <string>
#include <vector>

namespace halvorn::platform {

// The system's package manager, asked to install packages by name.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;

    // Main thread. Hands the request to the system and calls `handedOver`,
    // on the main thread, once it has gone, or once it is clear that there
    // is nowhere to take it. It never waits for the installation itself, and
    // no failure is told: the system's own installer speaks to the user.
    virtual void requestInstall(const std::vector<std::string>& packages, std::function<void()> handedOver) = 0;
};

} // namespace halvorn::platform
