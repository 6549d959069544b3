/*
 * Tells the server's own URLs from others by host and port, and bases on that whether a navigation
 * is allowed, saved as a download or cancelled.
 */
#include "shell/page/Origin.h"

#include <string_view>

namespace halvorn {

namespace {

bool hasScheme(const platform::Url& url, std::string_view scheme)
{
    return url.scheme() && *url.scheme() == scheme;
}

} // namespace

bool isOwn(const std::optional<platform::Url>& url, const std::optional<platform::Url>& baseURL)
{
    if (!url)
        return false;
    if (!baseURL)
        return hasScheme(*url, "about");
    // The scheme plays no part: http and https URLs with equal host and port values both count as
    // own.
    return url->host() == baseURL->host() && url->port() == baseURL->port();
}

platform::NavigationDecision navigationDecision(const std::optional<platform::Url>& url,
                                                const std::optional<platform::Url>& baseURL,
                                                platform::NavigationKind kind)
{
    using platform::NavigationDecision;
    if (!url)
        return NavigationDecision::Cancel;
    // Without a base URL any address passes here, though isOwn then accepts only "about".
    if (isOwn(url, baseURL) || hasScheme(*url, "about") || !baseURL)
        return NavigationDecision::Allow;
    // Blob or data navigations of another kind fall through to Cancel.
    if (kind == platform::NavigationKind::LinkClick && (hasScheme(*url, "blob") || hasScheme(*url, "data")))
        return NavigationDecision::Download;
    return NavigationDecision::Cancel;
}

std::optional<platform::Url> baseUrlFor(const platform::Url& announced)
{
    return announced.withoutQuery();
}

} // namespace halvorn
