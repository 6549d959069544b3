#include "shell/ui/WebContent.h"

#include "platform/Utf8.h"
#include "shell/page/Origin.h"


namespace halvorn {

PopupVerdict popupVerdict(const std::optional<platform::Url>& url, const std::optional<platform::Url>& baseURL)
{
    // Before the server is known "about" URLs count as own; a blank pop-up is
    // still never loaded in the page.
    if (!url || url->text().empty() || url->scheme() == "about")
        return PopupVerdict::Ignore;
    return isOwn(url, baseURL) ? PopupVerdict::LoadInPage : PopupVerdict::OfferToDesktop;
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
