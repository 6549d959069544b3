/*
 * Takes the page's requests as messages told apart by their op, and returns events to the page as
 * scripts. emit() only queues an event; sendEvents() drains the outbox on the main queue and
 * pauses while awaitingPage is set, which keeps the order of emission.
 */
#include "shell/device/DeviceBridge.h"

namespace halvorn {

using platform::json::Object;
using platform::json::Value;

// postMessage returns a promise, which the reply settles. The op names must match those that
// handle() compares.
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
    // The reply is moved from only once an op is recognised, so after false the caller still holds
    // it.
    if (op == body.end() || !op->second.is<std::string>())
        return false;
    const auto& name = *op->second.as<std::string>();
    if (name == "speech-start") {
        const auto lang = body.find("lang");
        std::string language = lang != body.end() && lang->second.is<std::string>() ? *lang->second.as<std::string>() : "";
        // A session that runs, or whose start still waits for the engine,
        // ends before the new one starts.
        if (task || starting)
            stopSpeech();
        startSpeech(std::move(language), std::move(reply));
        return true;
    }
    if (name == "speech-stop") {
        // Answered first, so that the end notice queued by stopSpeech can wait behind this answer.
        std::move(reply).resolve(true);
        stopSpeech(EndNotice::AfterTheStopsAnswer);
        return true;
    }
    if (name == "locate") {
        locate(std::move(reply));
        return true;
    }
    return false;
}

void DeviceBridge::emit(const Object& event, Delivery delivery)
{
    auto text = platform::json::serialize(event);
    if (!text)
        return;
    outbox.push_back({"window.HV_DEVICE_EVENT && window.HV_DEVICE_EVENT(" + *text + ");", delivery});
    // The post holds the bridge alive until it runs. Surplus posts are harmless: they find the
    // outbox empty.
    main_.post([self = shared_from_this()] { self->sendEvents(); });
}

void DeviceBridge::sendEvents()
{
    while (!outbox.empty() && !awaitingPage) {
        const auto view = web.lock();
        // Without a view there is no page to tell, so the waiting events are dropped.
        if (!view) {
            outbox.clear();
            return;
        }
        auto& next = outbox.front();
        if (next.delivery == Delivery::AfterAnswers) {
            // A script of no effect: once the page has run it, it has taken
            // every answer sent before.
            next.delivery = Delivery::Soon;
            // Given A (Soon), B (AfterAnswers) and C (Soon), A goes out, B is marked Soon but
            // stays in front, and the callback then sends B and C.
            awaitingPage = true;
            view->evaluate("void 0", [weak = weak_from_this()](platform::EvaluationResult) {
                if (const auto self = weak.lock()) {
                    self->awaitingPage = false;
                    self->sendEvents();
                }
            });
            return;
        }
        view->evaluate(next.script);
        outbox.pop_front();
    }
}

} // namespace halvorn
