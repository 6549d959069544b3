/*
 * Describes the main window and its web view as one specification of fixed values plus the bridge
 * script. launchWindowSpec reads the environment and passes the result through inspectionRequested
 * to mainWindowSpec, so those two depend only on their arguments.
 */
#include "shell/ui/WindowSpec.h"

#include <cstdlib>

namespace halvorn {

bool inspectionRequested(const std::optional<std::string>& value)
{
    return value == "1";
}

platform::MainWindowSpec mainWindowSpec(std::string_view bridgeScript, bool inspectable)
{
    platform::MainWindowSpec settings;
    settings.title = "Halvorn";
    settings.contentWidth = 1180;
    settings.contentHeight = 820;
    settings.minimumWidth = 700;
    settings.minimumHeight = 520;
    settings.frameName = "HalvornMain";
    settings.lightPaper = lightPaper;
    settings.darkPaper = darkPaper;
    settings.statusPointSize = 15;
    // The bridge comes first, so the marker script and every page script find it.
    settings.userScripts = {{std::string(bridgeScript)}, {std::string(nativeMarkerScript)}};
    settings.plainChannel = "hv";
    settings.replyChannel = "hvBridge";
    settings.scriptsCanOpenWindows = true;
    settings.inspectable = inspectable;
    return settings;
}

platform::MainWindowSpec launchWindowSpec(std::string_view bridgeScript)
{
    // getenv returns null for an unset variable, and a std::string must not be built from null, so
    // that case becomes an empty optional, which leaves inspection off.
    const char* inspection = std::getenv("HV_INSPECT");
    return mainWindowSpec(bridgeScript, inspectionRequested(inspection ? std::optional<std::string>(inspection)
                                                                        : std::nullopt));
}

} // namespace halvorn
