#include "shell/page/HandOffs.h"

#include <algorithm>
#include <array>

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

std::optional<platform::Url> handOffAddress(const HandOffRequest& request,
                                            const std::vector<std::string>& fileSystemSchemes)
{
    // A URL's scheme is well formed and in lower case, or it would not have parsed.
    const std::string_view scheme = request.url.scheme() ? std::string_view(*request.url.scheme()) : std::string_view();
    if (scheme == "http" || scheme == "https")
        return request.url;
    if (request.road == HandOffRoad::OpenMessage)
        return std::nullopt;
    if (scheme == "mailto")
        return request.url;
    if (request.road != HandOffRoad::Popup || request.startedBy != platform::StartedBy::UserGesture)
        return std::nullopt;
    if (scheme.empty() || contains(withheldSchemes, scheme) || contains(fileSystemSchemes, scheme))
        return std::nullopt;
    return request.url;
}

PageHandOffs::PageHandOffs(platform::SystemOpener& desktop, const platform::MainQueue& clock, AppLogNotices& notices,
                           std::vector<std::string> fileSystemSchemes)
    : desktop_(desktop), clock_(clock), notices_(notices), fileSystemSchemes_(std::move(fileSystemSchemes)),
      lastCounted_(clock.now())
{
}

bool PageHandOffs::offer(const HandOffRequest& request)
{
    const auto address = handOffAddress(request, fileSystemSchemes_);
    if (!address)
        return false;
    if (withinLimit())
        desktop_.open(*address);
    else
        notices_.tellOnce(handOffsDropped);
    return true;
}

bool PageHandOffs::withinLimit()
{
    // The allowance grows back with time, up to a whole burst.
    const double now = clock_.now();
    allowance_ = std::min(handOffBurst, allowance_ + (now - lastCounted_) * handOffsPerSecond);
    lastCounted_ = now;
    if (allowance_ < 1)
        return false;
    allowance_ -= 1;
    return true;
}

} // namespace halvorn
