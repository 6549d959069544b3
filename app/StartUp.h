#pragma once

#include "platform/MainQueue.h"
#include "platform/QuitSignals.h"
#include "platform/Ui.h"
#include "platform/glib/ApplicationName.h"
#include "shell/server/ServerHeadStart.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvorn {

// What the entry settles before the desktop is loaded, and hands over to it.
struct StartUp {
    // The process's one main queue and one background queue; they live as
    // long as the process.
    platform::MainQueue& main;
    platform::BackgroundQueue& background;
    // Heard from the first instruction; the desktop takes them over.
    platform::QuitSignals& quitSignals;
    // The environment as it was when the process started: the server's.
    std::vector<std::string> startingEnvironment;
    // What the desktop gave this launch to bring its window forward with
    // (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID); absent when launched
    // from no desktop.
    std::optional<std::string> activationToken;
    std::filesystem::path home;
    std::filesystem::path supportDir;
    // Absent when the command line asks something of the application's own
    // options (--help, say): such a launch starts nothing ahead.
    std::optional<platform::Instance> instance = std::nullopt;
    // The server when it was launched before the desktop; absent otherwise.
    std::shared_ptr<ServerHeadStart> headStart = nullptr;
};

// The desktop's own entry, in the module the executable loads once the
// server has been started: GTK, WebKit and the machine's services, with the
// application object on them. It runs the application until it ends.
using DesktopMain = int (*)(int argc, char** argv, StartUp& startUp);
inline constexpr const char* desktopMainName = "halvornDesktopMain";

// The desktop's other entry: one alert, shown with no application around
// it, for a launch that goes no further. Returns once it is answered.
using DesktopAlert = void (*)(const char* programPath, const platform::AlertSpec& alert);
inline constexpr const char* desktopAlertName = "halvornDesktopAlert";

} // namespace halvorn

extern "C" __attribute__((visibility("default"))) int halvornDesktopMain(int argc, char** argv,
                                                                         halvorn::StartUp& startUp);
extern "C" __attribute__((visibility("default"))) void halvornDesktopAlert(const char* programPath,
                                                                           const halvorn::platform::AlertSpec& alert);
