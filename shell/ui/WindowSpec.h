#pragma once

#include "platform/Ui.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvorn {

inline constexpr std::string_view statusText = "Opening Halvorn…";
// Shown in place of a server page that could not be loaded.
inline constexpr std::string_view unreachableText = "Halvorn couldn’t reach its page.\nChoose Go › Reload to try again.";
inline constexpr std::string_view nativeMarkerScript =
    "document.documentElement.classList.add('native');window.HV_NATIVE=true;";
inline constexpr platform::Rgb lightPaper{233, 234, 230};
inline constexpr platform::Rgb darkPaper{21, 24, 21};

// The page is inspectable only when HV_INSPECT is exactly "1".
bool inspectionRequested(const std::optional<std::string>& value);

// The main window and its web view: size, look, scripts and channels.
platform::MainWindowSpec mainWindowSpec(std::string_view bridgeScript, bool inspectable);

// The main window of this launch, inspectable as HV_INSPECT says.
platform::MainWindowSpec launchWindowSpec(std::string_view bridgeScript);

} // namespace halvorn
