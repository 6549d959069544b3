#include "platform/gtk/Desktop.h"
#include "platform/gtk/DeviceServices.h"
#include "shell/core/AppDelegate.h"
#include "shell/core/SupportFolder.h"

#include <sys/wait.h>

#include <memory>

int main(int argc, char** argv)
{
    using namespace halvorn;

    const auto home = homeFolder();
    const auto supportDir = supportDirFor(home);

    gtk::Desktop desktop(argc, argv);
    auto machine = gtk::makeMachineServices(desktop.mainQueue());

    InterpreterSearch interpreters;
    interpreters.resources = desktop.resources();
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
    };
    DeviceServices services{
        .main = desktop.mainQueue(),
        .speech = *machine.speech,
        .engine = std::move(machine.engine),
        .places = std::move(machine.places),
        .geocoder = *machine.geocoder,
        .timeZones = *machine.timeZones,
    };
    // The application object lives as long as the process.
    static std::shared_ptr<AppDelegate> delegate;
    delegate = std::make_shared<AppDelegate>(std::move(platform), std::move(services));
    return desktop.run(*delegate);
}
