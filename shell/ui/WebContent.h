#pragma once

#include "platform/Ui.h"
#include "platform/Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvorn {

// What becomes of a page's request for a new window. No second window is
// ever made: an own address replaces the page, a blank one is dropped, and
// anything else is the page's to offer to the desktop (see PageHandOffs).
enum class PopupVerdict { Ignore, LoadInPage, OfferToDesktop };
PopupVerdict popupVerdict(const std::optional<platform::Url>& url, const std::optional<platform::Url>& baseURL);

// What a download offers the user to save it as: the page's suggestion as a
// plain file name, with no folder parts, no leading dots, no control
// characters and at most 255 bytes (its extension kept), or "download" when
// nothing of it is left.
inline constexpr std::string_view fallbackDownloadName = "download";
std::string downloadFileName(std::string_view suggested);

// The camera alone, for the server's own host and port, and nothing else.
platform::PermissionDecision captureDecision(const std::optional<platform::Url>& origin,
                                             const std::optional<platform::Url>& baseURL,
                                             platform::CaptureType type);

} // namespace halvorn
