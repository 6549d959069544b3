#include "platform/Environment.h"
#include "platform/glib/PackageKit.h"
#include "platform/gtk/Desktop.h"
#include "platform/gtk/DeviceServices.h"
#include "shell/core/AppDelegate.h"
#include "shell/core/SupportFolder.h"
#include "shell/page/HandOffs.h"

#include <memory>

int main(int argc, char** argv)
{
    using namespace halvorn;

    // Taken before the desktop sets its rendering switches, which are meant
    // for this process alone.
    auto startingEnvironment = platform::processEnvironment();
    const auto home = homeFolder();
    const auto supportDir = supportDirFor(home);

    // The desktop, the machine's services and the application object live as
    // long as the process: the server's exit watcher, a start-up worker and
    // the services' own threads may still post to the main queue while the
    // process ends, so none of them is ever destroyed.
    auto& desktop = *new gtk::Desktop(argc, argv);
    auto& machine = *new gtk::MachineServices(gtk::makeMachineServices(desktop.mainQueue(), desktop.resources()));
    auto& packages = *new platform::PackageKitInstaller();

    auto& notices = *new AppLogNotices(supportDir);
    auto& handOffs = *new HandOffLimit(desktop.opener(), desktop.mainQueue(), notices);
    auto& pageAlerts = *new PageAlerts(desktop.mainQueue(), desktop.dialogs());
    auto& crashReloads = *new ReloadPacing(desktop.mainQueue());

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
        .home = home,
        .supportDir = supportDir,
        .resources = desktop.resources(),
        .interpreters = interpreters,
        .startingEnvironment = std::move(startingEnvironment),
        .pageAlerts = pageAlerts,
        .crashReloads = crashReloads,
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
