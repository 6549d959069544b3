#include "app/MachineServices.h"
#include "app/StartUp.h"
#include "platform/FileSystemSchemes.h"
#include "platform/glib/PackageKit.h"
#include "platform/gstreamer/GstAudioEngine.h"
#include "platform/gtk/Desktop.h"
#include "shell/core/AppDelegate.h"
#include "shell/page/HandOffs.h"
#include "shell/ui/WindowSpec.h"

#include <memory>

int halvornDesktopMain(int argc, char** argv, halvorn::StartUp& startUp)
{
    using namespace halvorn;

    // The desktop, the machine's services and the application object live as
    // long as the process: the server's exit watcher, a start-up worker and
    // the services' own threads may still post to the main queue while the
    // process ends, so none of them is ever destroyed. This entry runs once.
    static auto& desktop = *new gtk::Desktop(argc, argv,
                                             {
                                                 .main = startUp.main,
                                                 .background = startUp.background,
                                                 .quitSignals = startUp.quitSignals,
                                                 .startingEnvironment = startUp.startingEnvironment,
                                                 .activationToken = startUp.activationToken,
                                             });
    // The web engine's first process, whose launch the page waits for,
    // starts right after the server: before the application object, the
    // menus and the window. A launch that hands its files over starts none.
    if (startUp.instance == platform::Instance::Primary)
        desktop.startWebEngine(launchWindowSpec(DeviceBridge::pageScript));

    static auto& machine = *new MachineServices(makeMachineServices(desktop.mainQueue(), desktop.resources()));
    // GStreamer is for dictation: a first launch builds its plugin registry
    // for most of a second, which neither the first page nor the window
    // waits for.
    desktop.afterStartUp([&background = desktop.backgroundQueue()] { gstreamer::initializeAhead(background); });
    static auto& packages = *new platform::PackageKitInstaller();
    static auto& notices = *new AppLogNotices(startUp.supportDir);
    static auto& handOffs = *new PageHandOffs(desktop.opener(), desktop.mainQueue(), notices, platform::fileSystemSchemes());
    static auto& pageAlerts = *new PageAlerts(desktop.mainQueue(), desktop.dialogs());
    static auto& pageDownloads = *new PageDownloads(desktop.mainQueue(), desktop.dialogs());
    static auto& crashReloads = *new ReloadPacing(desktop.mainQueue());
    static auto& pageLoads = *new PageLoads(desktop.mainQueue());
    static auto& betterDictation = *new BetterDictation(desktop.dialogs(), *machine.dictationModels);
    InterpreterSearch interpreters;
    interpreters.resources = desktop.resources();
    ShellPlatform platform{
        .main = desktop.mainQueue(),
        .background = desktop.backgroundQueue(),
        .app = desktop.application(),
        .toolkit = desktop.toolkit(),
        .dialogs = desktop.dialogs(),
        .opener = desktop.opener(),
        .handOffs = handOffs,
        .menus = desktop.menus(),
        .notices = notices,
        .packages = packages,
        .home = startUp.home,
        .supportDir = startUp.supportDir,
        .resources = desktop.resources(),
        .interpreters = interpreters,
        .startingEnvironment = std::move(startUp.startingEnvironment),
        .pageAlerts = pageAlerts,
        .pageDownloads = pageDownloads,
        .crashReloads = crashReloads,
        .pageLoads = pageLoads,
        .betterDictation = betterDictation,
        .headStart = std::move(startUp.headStart),
    };
    DeviceServices services{
        .main = desktop.mainQueue(),
        .speech = *machine.speech,
        .engine = std::move(machine.engine),
        .places = std::move(machine.places),
        .geocoder = *machine.geocoder,
        .timeZones = *machine.timeZones,
    };
    static const auto& delegate = *new std::shared_ptr<AppDelegate>(
        std::make_shared<AppDelegate>(std::move(platform), std::move(services)));
    return desktop.run(*delegate);
}

void halvornDesktopAlert(const char* programPath, const halvorn::platform::AlertSpec& alert)
{
    halvorn::gtk::showAlertAlone(programPath, alert);
}
