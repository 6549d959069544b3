#include "shell/ui/WebContent.h"

#include "shell/page/Origin.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace halvorn {

namespace {

// Schemes a page may not have the desktop open: they reach files and network
// shares, where the system's opener would open or run a file of the page's
// choosing, or they mean nothing outside a page.
constexpr std::array<std::string_view, 12> withheldSchemes{
    "file", "smb", "nfs", "sftp", "ftp", "afp", "dav", "davs", "search-ms", "javascript", "data", "blob"};

bool isWithheld(const platform::Url& url)
{
    // Scheme names are case-insensitive; GUri already gives them in lower case.
    const std::string_view scheme = url.scheme() ? std::string_view(*url.scheme()) : std::string_view();
    return std::find(withheldSchemes.begin(), withheldSchemes.end(), scheme) != withheldSchemes.end();
}

} // namespace

PopupVerdict popupVerdict(const std::optional<platform::Url>& url, const std::optional<platform::Url>& baseURL)
{
    if (!url || url->text().empty() || url->scheme() == "about")
        return PopupVerdict::Ignore;
    if (isOwn(url, baseURL))
        return PopupVerdict::LoadInPage;
    if (isWithheld(*url))
        return PopupVerdict::Ignore;
    return PopupVerdict::HandToSystem;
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
