/*
 * Decides whether a message posted by page script counts as a request and, if so, reads it out.
 * Both functions test the sending frame before they use the body, and neither carries out what was
 * asked.
 */
#include "shell/page/PageMessages.h"

#include "shell/page/Origin.h"

namespace halvorn {

using platform::json::Object;

PlainRequest plainRequest(platform::MessageFrame frame, const std::optional<platform::json::Value>& body)
{
    const Object* object = frame == platform::MessageFrame::Main && body ? body->as<Object>() : nullptr;
    if (!object)
        return {};
    PlainRequest request;
    if (const auto open = object->find("open"); open != object->end() && open->second.is<std::string>())
        request.open = platform::Url::parse(*open->second.as<std::string>());
    const auto quit = object->find("quit");
    // Only the JSON value true asks to quit: a number 1 or the string "true" leaves quit false.
    request.quit = quit != object->end() && quit->second == platform::json::Value(true);
    return request;
}

const Object* acceptedBridgeRequest(const platform::ScriptMessageOrigin& origin,
                                    const std::optional<platform::json::Value>& body,
                                    const std::optional<platform::Url>& baseURL)
{
    if (origin.frame != platform::MessageFrame::Main || !isOwn(origin.mainFrameUrl, baseURL) || !body)
        return nullptr;
    return body->as<Object>();
}

} // namespace halvorn
