/*
 * Fills in the main window's specification from fixed sizes, colours and channel names, leaving to
 * the caller only the bridge script and whether the page can be inspected.
 */
#include "shell/ui/MainWindow.h"

namespace halvorn {

bool inspectionRequested(const std::optional<std::string>& value)
{
    // An empty optional never equals "1", so an absent value means no, as does "true".
    return value == "1";
}

platform::MainWindowSpec mainWindowSpec(std::string_view bridgeScript, bool inspectable)
{
    platform::MainWindowSpec spec;
    spec.title = "Halvorn";
    spec.contentWidth = 1180;
    spec.contentHeight = 820;
    spec.minimumWidth = 700;
    spec.minimumHeight = 520;
    spec.frameName = "HalvornMain";
    spec.lightPaper = lightPaper;
    spec.darkPaper = darkPaper;
    spec.statusPointSize = 15;
    // The bridge comes first, so the marker script and every page script find it.
    spec.userScripts = {{std::string(bridgeScript)}, {std::string(nativeMarkerScript)}};
    spec.plainChannel = "hv";
    spec.replyChannel = "hvBridge";
    spec.scriptsCanOpenWindows = true;
    spec.inspectable = inspectable;
    return spec;
}

} // namespace halvorn
