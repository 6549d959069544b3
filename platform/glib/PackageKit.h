#pragma once

#include "platform/PackageInstaller.h"

#include <string>

namespace halvorn::platform {

// Installs through PackageKit, never waiting for it. The desktop's own
// software installer, on the session bus as org.freedesktop.PackageKit (its
// Modify2 interface, else the older Modify), asks the user and does the
// work. Where none answers, PackageKit's console client is started and left
// to run on its own. With neither, nothing happens.
//
// PackageKit's system interface is not called directly: its transactions are
// authorised for the caller's own bus connection, so the caller would have
// to outlive the password dialog, and Halvorn ends as soon as it has asked.
class PackageKitInstaller final : public PackageInstaller {
public:
    struct Settings {
        // The console client, for when no session installer answers.
        std::string consoleClient = "/usr/bin/pkcon";
        // How long the session installer may take to start and tell what it offers.
        int lookupTimeoutMs = 10000;
    };

    PackageKitInstaller() : PackageKitInstaller(Settings{}) {}
    explicit PackageKitInstaller(Settings settings) : settings_(std::move(settings)) {}

    void requestInstall(const std::vector<std::string>& packages, std::function<void()> handedOver) override;

private:
    Settings settings_;
};

} // namespace halvorn::platform
