/*
 * Converts between the JavaScript values WebKit delivers and the platform's JSON. An incoming body
 * goes through JSON text into a parsed value, which is then checked for the sub-frame mark; an
 * answer is serialized and rebuilt as a value in the context the message came from.
 */
#include "platform/gtk/ScriptMessages.h"

#include "platform/glib/GlibHandles.h"
#include "platform/gtk/webext/SubframeMark.h"

namespace halvorn::gtk {

using platform::GRef;
using platform::GUniquePtr;

std::optional<platform::json::Value> messageBody(JSCValue* value)
{
    if (!value || jsc_value_is_undefined(value))
        return std::nullopt;
    GUniquePtr<char> json(jsc_value_to_json(value, 0));
    return json ? platform::json::parse(json.get()) : std::nullopt;
}

MessageSender messageSender(JSCValue* value)
{
    MessageSender sender{.isMainFrame = true, .body = messageBody(value)};
    if (const auto* object = sender.body ? sender.body->as<platform::json::Object>() : nullptr) {
        const auto mark = object->find(HALVORN_SUBFRAME_MARK);
        // The mark counts only as the sole member and with the value true. An object that has it
        // beside another member stays an ordinary main-frame body.
        if (object->size() == 1 && mark != object->end() && mark->second == platform::json::Value(true)) {
            sender.isMainFrame = false;
            sender.body.reset();
        }
    }
    return sender;
}

platform::Reply replyFor(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // The answer may come after the signal handler has returned, so both callbacks share this
    // reference and the last to go drops it.
    webkit_script_message_reply_ref(reply);
    auto held = std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref);
    auto context = GRef<JSCContext>::retain(jsc_value_get_context(value));
    return platform::Reply(platform::Reply::Sink{
        .resolve =
            [held, context](platform::json::Value answer) {
                const auto json = platform::json::serialize(answer);
                // An answer that cannot be serialized resolves as null.
                GRef<JSCValue> result = GRef<JSCValue>::adopt(
                    json ? jsc_value_new_from_json(context.get(), json->c_str()) : jsc_value_new_null(context.get()));
                webkit_script_message_reply_return_value(held.get(), result.get());
            },
        .reject = [held](std::string error) { webkit_script_message_reply_return_error_message(held.get(), error.c_str()); },
    });
}

} // namespace halvorn::gtk
