/*
 * Routes the page's speech and location requests by their "op" text and carries events back into
 * the page as JSON. A branch that takes a request also takes or answers its reply. When handle
 * returns false the reply has not been moved from, so the caller can still answer it.
 */
#include "shell/device/DeviceBridge.h"

namespace halvorn {

using platform::json::Object;
using platform::json::Value;

const std::string_view DeviceBridge::pageScript =
    "window.HV_SPEECH = {\n"
    "  start: function (lang) { return window.webkit.messageHandlers.hvBridge.postMessage({ op: 'speech-start', lang: lang || '' }); },\n"
    "  stop: function () { return window.webkit.messageHandlers.hvBridge.postMessage({ op: 'speech-stop' }); }\n"
    "};\n"
    "window.HV_LOCATE = function () { return window.webkit.messageHandlers.hvBridge.postMessage({ op: 'locate' }); };";

DeviceBridge::DeviceBridge(DeviceServices services)
    : main_(services.main), speech_(services.speech), geocoder_(services.geocoder), timeZones_(services.timeZones),
      engine(std::move(services.engine)), places(std::move(services.places))
{
}

DeviceBridge::~DeviceBridge() = default;

bool DeviceBridge::handle(const Object& body, platform::Reply& reply)
{
    const auto op = body.find("op");
    if (op == body.end() || !op->second.is<std::string>())
        return false;
    const auto& name = *op->second.as<std::string>();
    if (name == "speech-start") {
        const auto lang = body.find("lang");
        // A missing or non-text lang becomes "", which stands for the user's locale.
        std::string language = lang != body.end() && lang->second.is<std::string>() ? *lang->second.as<std::string>() : "";
        // The old session ends first, so its "speech-end" is queued ahead of the new session's
        // answer.
        if (task)
            stopSpeech();
        startSpeech(std::move(language), std::move(reply));
        return true;
    }
    if (name == "speech-stop") {
        stopSpeech();
        std::move(reply).resolve(true);
        return true;
    }
    if (name == "locate") {
        locate(std::move(reply));
        return true;
    }
    return false;
}

void DeviceBridge::emit(const Object& event)
{
    auto text = platform::json::serialize(event);
    if (!text)
        return;
    // The lambda keeps the bridge alive until it runs, but the view is only looked up then: if it
    // is gone, the event is dropped.
    main_.post([self = shared_from_this(), text = std::move(*text)] {
        if (const auto view = self->web.lock())
            view->evaluate("window.HV_DEVICE_EVENT && window.HV_DEVICE_EVENT(" + text + ");");
    });
}

} // namespace halvorn
