#pragma once

#include "platform/Ui.h"
#include "platform/Url.h"

#include <optional>
#include <string>
#include <vector>

namespace halvorn {

// Team files are told by their extension, "halv" in any letter case.
bool isTeamFile(const platform::Url& url);

// The file-system path of an opened file's URL.
std::string pathOf(const platform::Url& url);

// The app.log lines of team-file delivery.
std::string openLogLine(const std::vector<platform::Url>& urls, bool pageReady);
std::string pageReadyLogLine(const platform::Url& pageWithoutQuery);
std::string installPreviewLogLine(const platform::EvaluationResult& result);

// The script that hands one path to the page's installer, or reports what
// the page looks like when it has none. Absent when the path has no JSON form.
std::optional<std::string> kitScript(const std::string& path);

// How long after a server page has loaded waiting team files are delivered.
inline constexpr double kitFlushDelay = 0.8;

inline constexpr std::string_view teamFileMessage = "Choose a Halvorn team file (.halv)";

} // namespace halvorn
