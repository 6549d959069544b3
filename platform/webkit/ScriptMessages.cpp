/*
 * Arms the web-process frame guard and, for each script message that arrives, works out which
 * frame posted it and what it says. armFrameGuard must run before the context's web processes
 * start, since the token travels to them as start-up data; messageSender later checks messages
 * against that same token. replyFor carries an answer, which may come long after the signal, back
 * to the waiting page.
 */
#include "platform/webkit/ScriptMessages.h"

#include "platform/Random.h"
#include "platform/glib/GlibHandles.h"
#include "platform/webkit/webext/FrameGuard.h"

namespace halvorn::webkit {

using platform::GRef;
using platform::GUniquePtr;

std::optional<platform::json::Value> messageBody(JSCValue* value)
{
    if (!value || jsc_value_is_undefined(value))
        return std::nullopt;
    // Null comes back when the value cannot be serialised, an object that contains itself for one;
    // the result is then absent, as it is for undefined.
    GUniquePtr<char> json(jsc_value_to_json(value, 0));
    return json ? platform::json::parse(json.get()) : std::nullopt;
}

std::string armFrameGuard(WebKitWebContext* context, const std::string& plainChannel, const std::string& replyChannel)
{
    // 128 bits: no page can guess it.
    const auto secret = platform::randomHex(16);
    // g_error ends the process, so the dereferences of secret below run only when there is one.
    if (!secret)
        g_error("no random bytes for the frame guard's token");
    // The strings go in the order in which the extension unpacks them: token, plain channel, reply
    // channel.
    webkit_web_context_set_web_process_extensions_initialization_user_data(
        context, g_variant_new(HALVORN_GUARD_DATA_TYPE, secret->c_str(), plainChannel.c_str(), replyChannel.c_str()));
    return *secret;
}

namespace {

std::optional<std::string> stringProperty(JSCValue* object, const char* name)
{
    // A property that is missing comes back as an undefined value, which is no string, so it ends
    // as nullopt and equals no expected text.
    const auto value = GRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!jsc_value_is_string(value.get()))
        return std::nullopt;
    GUniquePtr<char> text(jsc_value_to_string(value.get()));
    return std::string(text.get());
}

} // namespace

MessageSender messageSender(JSCValue* value, const std::string& guardToken, GuardPresence presence)
{
    // The wrapper comes from the guard's own code; only the body is the page's.
    if (!value || !jsc_value_is_object(value) || stringProperty(value, HALVORN_GUARD_TOKEN_KEY) != guardToken)
        return {.frame = presence == GuardPresence::Told ? platform::MessageFrame::Unguarded
                                                         : platform::MessageFrame::Unverified};
    const auto frame = stringProperty(value, HALVORN_GUARD_FRAME_KEY);
    if (frame == HALVORN_GUARD_SUB_FRAME)
        return {.frame = platform::MessageFrame::Sub};
    // With the right token but an unknown frame marker, the default stands: Unverified, without a
    // body.
    if (frame != HALVORN_GUARD_MAIN_FRAME)
        return {};
    const auto body = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, HALVORN_GUARD_BODY_KEY));
    return {.frame = platform::MessageFrame::Main, .body = messageBody(body.get())};
}

platform::Reply replyFor(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // The deleter below drops one reference, so one is taken first; it keeps the reply usable
    // after the signal has returned.
    webkit_script_message_reply_ref(reply);
    auto held = std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref);
    // The context is only borrowed from the value, and the answer has to be built in it later.
    auto context = GRef<JSCContext>::retain(jsc_value_get_context(value));
    return platform::Reply(platform::Reply::Sink{
        .resolve =
            [held, context](platform::json::Value answer) {
                // An answer that cannot be serialised goes back as null, so the page's promise
                // still settles.
                const auto json = platform::json::serialize(answer);
                GRef<JSCValue> result = GRef<JSCValue>::adopt(
                    json ? jsc_value_new_from_json(context.get(), json->c_str()) : jsc_value_new_null(context.get()));
                webkit_script_message_reply_return_value(held.get(), result.get());
            },
        .reject = [held](std::string error) { webkit_script_message_reply_return_error_message(held.get(), error.c_str()); },
    });
}

} // namespace halvorn::webkit
