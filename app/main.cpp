#include "platform/Environment.h"
#include "platform/Module.h"
#include "platform/Prefix.h"
#include "platform/Threads.h"
#include "app/StartUp.h"
#include "shell/core/SupportFolder.h"

#include <algorithm>
#include <cstdio>

// The first stage of the application: this executable names no toolkit
// library, so it runs within milliseconds, long before the dynamic loader
// could have brought in GTK and WebKit. It settles whether this launch is
// the primary instance and, when nothing needs asking, launches the server;
// then it loads the desktop, whose libraries load while the server starts.
int main(int argc, char** argv)
{
    using namespace halvorn;

    // A bundle without its desktop can start nothing.
    const auto desktopFolder = platform::prefixFolder("lib/halvorn/desktop");
    if (!desktopFolder) {
        std::fprintf(stderr, "halvorn: the desktop is missing: no lib/halvorn/desktop in the executable's prefix\n");
        return 1;
    }

    // The environment is taken before the desktop sets its rendering
    // switches, which are meant for this process alone.
    // The queues outlive every worker and watcher that may still post to
    // them while the process ends, so they are never destroyed.
    StartUp startUp{
        .main = *new platform::GlibMainQueue,
        .background = *new platform::ThreadBackgroundQueue,
        .startingEnvironment = platform::processEnvironment(),
        .home = homeFolder(),
    };
    startUp.supportDir = supportDirFor(startUp.home);

    // Files to open, or nothing: the usual launch. Anything else is an
    // option for the application to answer, and starts nothing ahead.
    const bool usualLaunch = std::none_of(argv + 1, argv + argc, [](const char* word) { return word[0] == '-'; });
    if (usualLaunch)
        startUp.instance = platform::claimApplicationName(HALVORN_APP_ID);
    // A launch that hands its files to a running Halvorn starts nothing.
    if (startUp.instance == platform::Instance::Primary) {
        const auto resources = platform::prefixFolder("share/halvorn");
        startUp.headStart = ServerHeadStart::begin({
            .main = startUp.main,
            .home = startUp.home,
            .supportDir = startUp.supportDir,
            .resources = resources,
            .interpreters = {.resources = resources},
            .environment = startUp.startingEnvironment,
        });
    }

    const auto desktop = platform::loadModuleFunction(*desktopFolder / "libhalvorn-desktop.so", desktopMainName);
    if (const auto* failure = std::get_if<platform::ModuleFailure>(&desktop)) {
        std::fprintf(stderr, "halvorn: the desktop cannot be loaded: %s\n", failure->description.c_str());
        if (startUp.headStart)
            startUp.headStart->abandon();
        return 1;
    }
    return reinterpret_cast<DesktopMain>(std::get<void*>(desktop))(argc, argv, startUp);
}
