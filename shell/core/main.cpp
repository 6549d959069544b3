#include "platform/Environment.h"
#include "platform/gtk/Desktop.h"
#include "platform/gtk/DeviceServices.h"
#include "shell/core/AppDelegate.h"
#include "shell/core/SupportFolder.h"
#include "shell/server/ServerHeadStart.h"

#include <memory>

int main(int argc, char** argv)
{
    using namespace halvorn;

    const auto home = homeFolder();
    const auto supportDir = supportDirFor(home);

    // The desktop, the machine's services and the application object live as
    // long as the process: the server's exit watcher, a start-up worker and
    // the services' own threads may still post to the main queue while the
    // process ends, so none of them is ever destroyed.
    auto& desktop = *new gtk::Desktop(argc, argv);
    InterpreterSearch interpreters;
    interpreters.resources = desktop.resources();

    // The server starts first, and then the toolkit with the web engine's
    // first process, whose launch the page waits for: both before the
    // application object, the menus and the window. A launch that hands its
    // files to a running Halvorn starts none of them.
    std::shared_ptr<ServerHeadStart> headStart;
    if (desktop.claimPrimaryInstance() == platform::Instance::Primary) {
        headStart = ServerHeadStart::begin({
            .main = desktop.mainQueue(),
            .background = desktop.backgroundQueue(),
            .home = home,
            .supportDir = supportDir,
            .resources = desktop.resources(),
            .interpreters = interpreters,
            .environment = platform::processEnvironment(),
        });
        desktop.startWebEngine();
    }

    auto& machine = *new gtk::MachineServices(gtk::makeMachineServices(desktop.mainQueue(), desktop.resources()));
    auto& pageAlerts = *new PageAlerts(desktop.mainQueue(), desktop.dialogs());
    auto& crashReloads = *new ReloadPacing(desktop.mainQueue());
    ShellPlatform platform{
        .main = desktop.mainQueue(),
        .background = desktop.backgroundQueue(),
        .app = desktop.application(),
        .toolkit = desktop.toolkit(),
        .dialogs = desktop.dialogs(),
        .opener = desktop.opener(),
        .menus = desktop.menus(),
        .home = home,
        .supportDir = supportDir,
        .resources = desktop.resources(),
        .interpreters = interpreters,
        .installTools =
            [] {
                platform::LaunchSpec install{.executable = "/usr/bin/xcode-select", .arguments = {"--install"}};
                platform::Process::launch(install);
            },
        .pageAlerts = pageAlerts,
        .crashReloads = crashReloads,
        .headStart = std::move(headStart),
    };
    DeviceServices services{
        .main = desktop.mainQueue(),
        .speech = *machine.speech,
        .engine = std::move(machine.engine),
        .places = std::move(machine.places),
        .geocoder = *machine.geocoder,
        .timeZones = *machine.timeZones,
    };
    const auto& delegate = *new std::shared_ptr<AppDelegate>(
        std::make_shared<AppDelegate>(std::move(platform), std::move(services)));
    return desktop.run(*delegate);
}
