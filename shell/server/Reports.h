#pragma once

#include <string_view>

namespace halvorn::reports {

// The fatal reports: each is shown once, then the application ends.
struct Report {
    std::string_view title;
    std::string_view text;
};

inline constexpr Report notInstalled{"Halvorn isn’t installed yet.",
                                     "Open the Halvorn installer first, then open this app again."};
inline constexpr std::string_view couldNotStart = "Halvorn couldn’t start.";
inline constexpr std::string_view detailsInServerLog = "Details are in ~/Library/Application Support/Halvorn/server.log.";
inline constexpr Report stoppedUnexpectedly{
    "Halvorn stopped unexpectedly.",
    "Details are in ~/Library/Application Support/Halvorn/server.log. Open the app again to restart it."};

// Shown instead of a report when no interpreter was found: "Install" asks
// the system's package manager for Python 3.
inline constexpr std::string_view pythonMessage = "Halvorn needs Python 3";
inline constexpr std::string_view pythonText =
    "It’s a one-time download of a few minutes. Open Halvorn again when it finishes.";
inline constexpr std::string_view pythonInstall = "Install";
inline constexpr std::string_view pythonNotNow = "Not now";

// The question asked when no hub folder can be found.
inline constexpr std::string_view hubQuestion = "Where is your Halvorn folder?";
inline constexpr std::string_view hubQuestionText =
    "Halvorn couldn’t find its folder (the one with the teams, normally Documents › Halvorn). Choose it, or open "
    "the installer to set it up.";
inline constexpr std::string_view hubChoose = "Choose Folder…";
inline constexpr std::string_view hubCancel = "Cancel";
inline constexpr std::string_view hubConfirm = "Use This Folder";

} // namespace halvorn::reports
