#include "shell/ui/WebContent.h"

#include "platform/Utf8.h"
#include "shell/page/Origin.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace halvorn {

namespace {

// Schemes no page may have the desktop open, whoever asks: they reach local
// files, shares or help pages, where the desktop would open or run a file of
// the page's choosing; they start a remote shell or desktop session; or they
// mean nothing outside a page.
constexpr std::array<std::string_view, 23> withheldSchemes{
    "file", "smb", "nfs", "sftp", "ftp", "afp", "dav", "davs", "search-ms", "help", "ghelp", "man",
    "info", "resource", "ssh", "telnet", "vnc", "rdp", "about", "javascript", "data", "blob", "view-source"};

template <typename List> bool contains(const List& list, std::string_view scheme)
{
    return std::find(list.begin(), list.end(), scheme) != list.end();
}

} // namespace

PopupVerdict popupVerdict(const std::optional<platform::Url>& url, const std::optional<platform::Url>& baseURL,
                          platform::StartedBy startedBy, const std::vector<std::string>& fileSystemSchemes)
{
    if (!url || url->text().empty() || url->scheme() == "about")
        return PopupVerdict::Ignore;
    if (isOwn(url, baseURL))
        return PopupVerdict::LoadInPage;
    if (isWebOrMail(*url))
        return PopupVerdict::HandToSystem;
    // A URL's scheme is well formed and in lower case, or it would not have parsed.
    const std::string_view scheme = url->scheme() ? std::string_view(*url->scheme()) : std::string_view();
    if (scheme.empty() || contains(withheldSchemes, scheme) || contains(fileSystemSchemes, scheme))
        return PopupVerdict::Ignore;
    return startedBy == platform::StartedBy::UserGesture ? PopupVerdict::HandToSystem : PopupVerdict::Ignore;
}

std::string downloadFileName(std::string_view suggested)
{
    // Folder parts, of either kind of separator, are not the page's to choose.
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);

    // Control characters become "_"; so does every byte of a name that is not UTF-8.
    const bool utf8 = platform::utf8::isValid(suggested);
    std::string name;
    for (std::size_t at = 0; at < suggested.size(); ++at) {
        const auto byte = static_cast<unsigned char>(suggested[at]);
        const bool c1 = utf8 && byte == 0xc2 && at + 1 < suggested.size() &&
                        static_cast<unsigned char>(suggested[at + 1]) <= 0x9f;
        if (byte < 0x20 || byte == 0x7f || (!utf8 && byte >= 0x80)) {
            name += '_';
        } else if (c1) {
            name += '_';
            ++at;
        } else {
            name += static_cast<char>(byte);
        }
    }

    name.erase(0, name.find_first_not_of('.'));
    if (name.empty())
        return std::string(fallbackDownloadName);

    constexpr std::size_t mostBytes = 255;
    if (name.size() > mostBytes) {
        // A short extension stays, so the file still opens with its application.
        const auto dot = name.rfind('.');
        const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        std::size_t keep = mostBytes - extension.size();
        // Never cut inside a character: back up over its continuation bytes.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80)
            --keep;
        name = name.substr(0, keep) + extension;
    }
    return name;
}

platform::PermissionDecision captureDecision(const std::optional<platform::Url>& origin,
                                             const std::optional<platform::Url>& baseURL,
                                             platform::CaptureType type)
{
    using platform::PermissionDecision;
    if (!baseURL || !origin || !baseURL->host() || origin->host() != baseURL->host())
        return PermissionDecision::Deny;
    // An origin on its scheme's default port reports port 0, as does a base
    // address without an explicit port.
    if (origin->port().value_or(0) != baseURL->port().value_or(0))
        return PermissionDecision::Deny;
    return type == platform::CaptureType::Camera ? PermissionDecision::Grant : PermissionDecision::Deny;
}

} // namespace halvorn
