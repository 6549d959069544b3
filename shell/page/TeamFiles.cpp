/*
 * Tells team files from other opened URLs, words the log lines of their delivery and builds the
 * script that gives one path to the page. The functions keep no state and only return answers or
 * text: logging and running the script are left to the caller.
 */
#include "shell/page/TeamFiles.h"

#include "platform/Json.h"

#include <algorithm>
#include <filesystem>

namespace halvorn {

namespace {

// The first characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count)
{
    // Each round takes one lead byte and the continuation bytes (10xxxxxx) behind it, so the cut
    // never splits a character: with count 1, "é" (C3 A9) is kept as both bytes.
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        do
            ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    }
    return text.substr(0, at);
}

std::string lastPathComponent(const platform::Url& url)
{
    return std::filesystem::path(pathOf(url)).filename().string();
}

} // namespace

std::string pathOf(const platform::Url& url)
{
    return url.filePath().value_or(url.text());
}

bool isLocalFile(const platform::Url& url)
{
    return url.filePath() && (!url.host() || *url.host() == "localhost");
}

bool isTeamFile(const platform::Url& url)
{
    if (!isLocalFile(url))
        return false;
    // "/a/Team.HALV" gives ".HALV", lowered to ".halv" below. A file named just ".halv" has no
    // extension by the library's rule and is refused.
    std::string extension = std::filesystem::path(pathOf(url)).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".halv";
}

std::string openLogLine(const std::vector<platform::Url>& urls, bool pageReady)
{
    std::string line = "open: ";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += lastPathComponent(urls[i]);
    }
    return line + " (page ready: " + (pageReady ? "true" : "false") + ")";
}

std::string notLocalLogLine(const platform::Url& url)
{
    return "not a local file, dropped: " + url.text();
}

std::string pageReadyLogLine(const platform::Url& pageWithoutQuery)
{
    return "page ready: " + firstCharacters(pageWithoutQuery.text(), 40);
}

std::string installPreviewLogLine(const platform::EvaluationResult& result)
{
    return "install preview: " + result.value.value_or("nil") + " " + result.error.value_or("");
}

std::optional<std::string> kitScript(const std::string& path)
{
    // The path travels as the only element of an array, so any text at all
    // arrives as a string literal.
    const auto json = platform::json::serialize(platform::json::Array{path});
    if (!json)
        return std::nullopt;
    // The comma operator makes the script's result 'shown' whatever the installer returns; without
    // an installer the result is the description of the page.
    return "window.hvInstallKit ? (window.hvInstallKit(" + *json +
           "[0]), 'shown') : ('no installer: ' + location.origin + location.pathname + location.hash"
           " + ' scripts=' + document.scripts.length + ' native=' + typeof window.HV_NATIVE + ' S=' + "
           "document.querySelectorAll('.tcard').length + ' ' + (typeof window.__updateSend))";
}

} // namespace halvorn
