#pragma once

#include "platform/Ui.h"
#include "platform/Url.h"

#include <optional>
#include <string>
#include <vector>

namespace halvorn {

// Whether an opened URL names a file of this machine: a file URL with no
// host, or this one. Nothing else is ever a team file, whatever its name.
bool isLocalFile(const platform::Url& url);

// Team files are local files told by their extension, "halv" in any letter case.
bool isTeamFile(const platform::Url& url);

// The file-system path of an opened file's URL.
std::string pathOf(const platform::Url& url);

// The app.log lines of team-file delivery.
std::string openLogLine(const std::vector<platform::Url>& urls, bool pageReady);
std::string notLocalLogLine(const platform::Url& url);
std::string pageReadyLogLine(const platform::Url& pageWithoutQuery);
std::string installPreviewLogLine(const platform::EvaluationResult& result);

// The script that hands one path to the page's installer, or reports what
// the page looks like when it has none. Absent when the path has no JSON form.
std::optional<std::string> kitScript(const std::string& path);

// How long after a server page has loaded waiting team files are delivered.
inline constexpr double kitFlushDelay = 0.8;

inline constexpr std::string_view teamFileMessage = "Choose a Halvorn team file (.halv)";

} // namespace halvorn
