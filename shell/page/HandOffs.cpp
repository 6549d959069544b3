#include "shell/page/HandOffs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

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

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    digit = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    return digit >= 'a' && digit <= 'f' ? digit - 'a' + 10 : -1;
}

// A field name of a URL's query as a mail client reads it: percent-decoded,
// in lower case. An escape that is not one stays as it is written.
std::string decodedName(std::string_view name)
{
    std::string decoded;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const int high = name[at] == '%' && at + 2 < name.size() ? hexValue(name[at + 1]) : -1;
        const int low = high >= 0 ? hexValue(name[at + 2]) : -1;
        if (low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            decoded += name[at];
        }
    }
    std::transform(decoded.begin(), decoded.end(), decoded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return decoded;
}

// A mail address without the fields that name files for the mail client to
// attach: some clients attach whatever file a page names there.
std::optional<platform::Url> withoutAttachments(const platform::Url& mail)
{
    const std::string_view text = mail.text();
    const auto fragmentStart = std::min(text.find('#'), text.size());
    const auto queryStart = text.substr(0, fragmentStart).find('?');
    if (queryStart == std::string_view::npos)
        return mail;
    const std::string_view query = text.substr(queryStart + 1, fragmentStart - queryStart - 1);

    std::string kept;
    for (std::size_t start = 0; start <= query.size();) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string_view field = query.substr(start, end - start);
        const std::string name = decodedName(field.substr(0, field.find('=')));
        if (name != "attach" && name != "attachment")
            kept.append(kept.empty() ? "" : "&").append(field);
        start = end + 1;
    }
    std::string cleaned(text.substr(0, queryStart));
    if (!kept.empty())
        cleaned.append("?").append(kept);
    cleaned.append(text.substr(fragmentStart));
    return platform::Url::parse(cleaned);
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
        return withoutAttachments(request.url);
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
