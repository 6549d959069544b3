#pragma once

#include "platform/Json.h"
#include "platform/Reply.h"
#include "platform/Ui.h"

#include <webkit/webkit.h>

#include <optional>
#include <string>

namespace halvorn::webkit {

// A script message's body as JSON; absent when it has no JSON form.
std::optional<platform::json::Value> messageBody(JSCValue* value);

// Arms the web-process extension's frame guard for every web process of the
// context: hands them a fresh secret token and the two channels' names.
// Answers the token, which only messages posted through the guard carry.
std::string armFrameGuard(WebKitWebContext* context, const std::string& plainChannel, const std::string& replyChannel);

struct MessageSender {
    platform::MessageFrame frame = platform::MessageFrame::Unverified;
    std::optional<platform::json::Value> body; // the main frame's only
};
// Whether the frame guard has said it is in the page's web process.
enum class GuardPresence { Told, Untold };
// Who posted a message on either channel, as the frame guard wrapped it.
MessageSender messageSender(JSCValue* value, const std::string& guardToken, GuardPresence presence);

// The reply to a message, answered back into the page's JavaScript context.
platform::Reply replyFor(JSCValue* value, WebKitScriptMessageReply* reply);

} // namespace halvorn::webkit
