#pragma once

#include "platform/Json.h"
#include "platform/Reply.h"

#include <webkit/webkit.h>

#include <optional>

namespace halvorn::gtk {

// A script message's body as JSON; absent when it has no JSON form.
std::optional<platform::json::Value> messageBody(JSCValue* value);

struct MessageSender {
    bool isMainFrame = true;
    std::optional<platform::json::Value> body;
};
// Who posted a reply-channel message, as the web-process extension marked it.
MessageSender messageSender(JSCValue* value);

// The reply to a message, answered back into the page's JavaScript context.
platform::Reply replyFor(JSCValue* value, WebKitScriptMessageReply* reply);

} // namespace halvorn::gtk
