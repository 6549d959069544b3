#include "app/StartUp.h"
#include "platform/DescriptorLimit.h"
#include "platform/Environment.h"
#include "platform/Module.h"
#include "platform/Prefix.h"
#include "platform/QuitSignals.h"
#include "platform/RenderingPolicy.h"
#include "platform/Threads.h"
#include "shell/core/SecondLaunch.h"
#include "shell/core/SupportFolder.h"
#include "shell/server/ServerLaunch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace halvorn;

// How long a second launch waits for a running Halvorn that has claimed its
// name but not yet registered its application object on the bus.
constexpr std::chrono::seconds primaryAnswerWait{5};

void tellHandOverFailed(const std::filesystem::path& desktopFolder, const char* programPath, std::size_t fileCount)
{
    const auto alert = handOverFailedAlert(fileCount);
    const auto desktop = platform::loadModuleFunction(desktopFolder / "libhalvorn-desktop.so", desktopAlertName);
    if (const auto* failure = std::get_if<platform::ModuleFailure>(&desktop)) {
        std::fprintf(stderr, "halvorn: %s: %s (and the desktop cannot be loaded to say so: %s)\n",
                     alert.message.c_str(), alert.informativeText.c_str(), failure->description.c_str());
        return;
    }
    reinterpret_cast<DesktopAlert>(std::get<void*>(desktop))(programPath, alert);
}

} // namespace

// The first stage of the application: this executable names no toolkit
// library, so it runs within milliseconds, long before the dynamic loader
// could have brought in GTK and WebKit. It settles whether this launch is
// the primary instance and, when nothing needs asking, launches the server;
// then it loads the desktop, whose libraries load while the server starts.
int main(int argc, char** argv)
{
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
    // A launch that meets a running Halvorn hands its files over and ends,
    // with GIO alone: the desktop is loaded only to say that it could not.
    // Should the running one have gone meanwhile, this launch takes its
    // place.
    while (startUp.instance == platform::Instance::Secondary) {
        const std::vector<std::string> files(argv + 1, argv + argc);
        switch (platform::handOverToPrimary(HALVORN_APP_ID, files, startUp.activationToken, primaryAnswerWait)) {
        case platform::HandOver::Delivered:
            return 0;
        case platform::HandOver::Unanswered:
            tellHandOverFailed(*desktopFolder, argv[0], files.size());
            return 1;
        case platform::HandOver::PrimaryGone:
            startUp.instance = platform::claimApplicationName(HALVORN_APP_ID);
            break;
        }
    }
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
