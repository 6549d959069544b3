#include "app/StartUp.h"
#include "platform/DescriptorLimit.h"
#include "platform/Environment.h"
#include "platform/Module.h"
#include "platform/Prefix.h"
#include "platform/QuitSignals.h"
#include "platform/RenderingPolicy.h"
#include "platform/Threads.h"
#include "shell/core/SupportFolder.h"
#include "shell/server/ServerLaunch.h"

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

    // A quit signal is ours from the first instruction: however early it
    // comes, what the launch has started is stopped with it. Like everything
    // the entry makes for the whole process, it is never destroyed.
    auto& quitSignals = *new platform::QuitSignals;
    platform::raiseDescriptorLimit();

    // Every change of the environment is made here, before any thread
    // starts: setenv races every getenv of another thread. The desktop's
    // launch feedback is this launch's, for its window, and no child's; GTK
    // would take it out of the environment itself, once threads run.
    const auto startupId = platform::takeEnvironmentVariable("DESKTOP_STARTUP_ID");
    auto activationToken = platform::takeEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    // Meant for an application that registers with the session, which
    // Halvorn does not; GTK takes it out too.
    platform::takeEnvironmentVariable("DESKTOP_AUTOSTART_ID");
    // The server gets the environment as it was then: the rendering
    // switches are meant for this process and its web engine.
    auto startingEnvironment = platform::processEnvironment();
    platform::prepareRendering(HALVORN_GTK_MINOR_VERSION);
    quitSignals.listen();

    // A bundle without its desktop can start nothing.
    const auto desktopFolder = platform::prefixFolder("lib/halvorn/desktop");
    if (!desktopFolder) {
        std::fprintf(stderr, "halvorn: the desktop is missing: no lib/halvorn/desktop in the executable's prefix\n");
        return 1;
    }

    // The queues outlive every worker and watcher that may still post to
    // them while the process ends.
    StartUp startUp{
        .main = *new platform::GlibMainQueue,
        .background = *new platform::ThreadBackgroundQueue,
        .quitSignals = quitSignals,
        .startingEnvironment = std::move(startingEnvironment),
        .activationToken = activationToken ? std::move(activationToken) : startupId,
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
        // Until the desktop quits as its menu does, a quit signal stops the
        // server and all it started as quitting would.
        if (const auto headStart = startUp.headStart)
            quitSignals.answerEarly([headStart] { headStart->stopBeforeExit(serverStopGraceSeconds); });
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
