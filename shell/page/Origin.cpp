/*
 * Sorts addresses into the server's own and foreign ones, and decides from that what a navigation
 * may do. navigationVerdict runs its checks in order, so a URL that isOwn accepts never reaches
 * the download or hand-over rules. Whatever no rule claims is cancelled.
 */
#include "shell/page/Origin.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace halvorn {

namespace {

constexpr std::array<std::string_view, 3> webAndMailSchemes{"http", "https", "mailto"};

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
    return url->host() == baseURL->host() && url->port() == baseURL->port();
}

NavigationVerdict navigationVerdict(const std::optional<platform::Url>& url,
                                    const std::optional<platform::Url>& baseURL, platform::NavigationKind kind)
{
    using platform::NavigationDecision;
    if (!url)
        return {};
    if (isOwn(url, baseURL) || hasScheme(*url, "about") || !baseURL)
        return {.decision = NavigationDecision::Allow};
    // Only a clicked link downloads. A blob URL reached otherwise falls through to Cancel, and as
    // blob is neither web nor mail it is not handed over either.
    if (kind == platform::NavigationKind::LinkClick && (hasScheme(*url, "blob") || hasScheme(*url, "data")))
        return {.decision = NavigationDecision::Download};
    return {.decision = NavigationDecision::Cancel, .handToSystem = isWebOrMail(*url)};
}

bool isWebOrMail(const platform::Url& url)
{
    return url.scheme() &&
           std::find(webAndMailSchemes.begin(), webAndMailSchemes.end(), *url.scheme()) != webAndMailSchemes.end();
}

std::optional<platform::Url> baseUrlFor(const platform::Url& announced)
{
    return announced.withoutQuery();
}

} // namespace halvorn
