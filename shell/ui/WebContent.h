#pragma once

#include "platform/Ui.h"
#include "platform/Url.h"

#include <optional>

namespace halvorn {

// What becomes of a page's request for a new window. No second window is
// ever made: an own address replaces the page, anything else opens outside.
enum class PopupVerdict { Ignore, LoadInPage, HandToSystem };
PopupVerdict popupVerdict(const std::optional<platform::Url>& url, const std::optional<platform::Url>& baseURL);

// The camera alone, for the server's own host and port, and nothing else.
platform::PermissionDecision captureDecision(const std::optional<platform::Url>& origin,
                                             const std::optional<platform::Url>& baseURL,
                                             platform::CaptureType type);

} // namespace halvorn
