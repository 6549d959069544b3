#pragma once

#include "platform/Json.h"
#include "platform/Ui.h"
#include "platform/Url.h"

#include <optional>

namespace halvorn {

// What a plain page message asks for: an address to open outside, and
// whether to quit. An open that the page may hand to the desktop (see
// PageHandOffs) wins over quitting: a message that opens does not quit.
// Only the main frame, known to be so through the frame guard, asks for
// anything; any other frame's message is ignored, as the plain channel has
// no reply to refuse it with.
struct PlainRequest {
    std::optional<platform::Url> open;
    bool quit = false;
};
PlainRequest plainRequest(platform::MessageFrame frame, const std::optional<platform::json::Value>& body);

// The body of a bridge request the shell will hand to the device bridge: one
// posted by the main frame of a server page, as an object, and known to be
// so through the frame guard. Every other message is answered "Not
// available." without saying which check failed.
const platform::json::Object* acceptedBridgeRequest(const platform::ScriptMessageOrigin& origin,
                                                    const std::optional<platform::json::Value>& body,
                                                    const std::optional<platform::Url>& baseURL);

inline constexpr std::string_view notAvailable = "Not available.";
// Told once in app.log when a page message comes unverified.
inline constexpr std::string_view frameGuardMissing =
    "The frame guard is missing from the page's web process: every page message is refused.";

} // namespace halvorn
