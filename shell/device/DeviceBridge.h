#pragma once

#include "platform/Json.h"
#include "platform/Location.h"
#include "platform/MainQueue.h"
#include "platform/Reply.h"
#include "platform/Speech.h"
#include "platform/Ui.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn {

// The machine services the bridge is built on. They outlive the bridge.
struct DeviceServices {
    platform::MainQueue& main;
    platform::SpeechServices& speech;
    std::unique_ptr<platform::AudioEngine> engine;
    std::unique_ptr<platform::LocationManager> places;
    platform::Geocoder& geocoder;
    platform::TimeZoneSource& timeZones;
};

// The page's way to the microphone, the speech recogniser and the location
// service. Every request it accepts is answered exactly once, on the main
// thread; events reach the page in the order they were emitted.
class DeviceBridge final : public std::enable_shared_from_this<DeviceBridge>, private platform::LocationDelegate {
public:
    // The script that gives the page HV_SPEECH and HV_LOCATE.
    static const std::string_view pageScript;

    explicit DeviceBridge(DeviceServices services);
    DeviceBridge(const DeviceBridge&) = delete;
    DeviceBridge& operator=(const DeviceBridge&) = delete;
    ~DeviceBridge() override;

    // Set once, when the window is built; the bridge never keeps the view alive.
    void setWeb(std::weak_ptr<platform::WebView> view) { web = std::move(view); }

    // True when the request was taken: the reply is then answered, now or later.
    // False leaves the reply unanswered for the caller.
    bool handle(const platform::json::Object& body, platform::Reply& reply);

private:
    // Speech capture.
    void startSpeech(std::string language, platform::Reply reply);
    void askForMicrophone(std::function<void(bool granted)> completion);
    // Builds the audio path and starts the engine; the reply is answered
    // once the engine has answered, or at once when there is nothing to start.
    void beginListening(const std::string& language, platform::Reply reply);
    // The engine's answer to the start of `session`.
    void finishStarting(const std::shared_ptr<platform::SpeechRequest>& session, std::optional<std::string> failure);
    // Undoes a start that cannot go on and answers it with the one text the
    // page hears for every such failure.
    void refuseStart(platform::Reply reply);
    void restartQuietTimer(double seconds);
    // How the page hears that a session it had stopped has ended.
    enum class EndNotice { Soon, AfterTheStopsAnswer };
    void stopSpeech(EndNotice notice = EndNotice::Soon);
    void receive(const std::shared_ptr<platform::SpeechRequest>& session, std::optional<platform::SpeechResult> result,
                 std::optional<std::string> error);

    // Location lookup.
    void locate(platform::Reply reply);
    // Every way a lookup ends: all waiting requests, oldest first, get the one outcome.
    void finishLookup(const platform::json::Object& place);
    void finishLookup(std::string_view error);
    std::vector<platform::Reply> endLookup();
    void locationManagerDidChangeAuthorization() override;
    void locationManagerDidFail(const platform::LocationError& error) override;
    void locationManagerDidUpdate(const std::vector<platform::Coordinate>& locations) override;

    // Sends an event into the page, always through the main queue, in order.
    // AfterAnswers holds it (and every event after it) until the page has run
    // a script sent after it: WebKit may resolve the promise of an answer
    // already sent later than it runs the event's script.
    enum class Delivery { Soon, AfterAnswers };
    void emit(const platform::json::Object& event, Delivery delivery = Delivery::Soon);
    void sendEvents();

    platform::MainQueue& main_;
    platform::SpeechServices& speech_;
    platform::Geocoder& geocoder_;
    platform::TimeZoneSource& timeZones_;

    std::weak_ptr<platform::WebView> web;
    std::unique_ptr<platform::SpeechRecognizer> recognizer;
    // Atomic because the audio tap reads it on the engine's thread.
    std::atomic<std::shared_ptr<platform::SpeechRequest>> request;
    std::unique_ptr<platform::SpeechTask> task;
    // A start whose audio path is built, waiting for the engine's answer.
    struct PendingStart {
        platform::Reply reply;
        bool onDevice;
    };
    std::optional<PendingStart> starting;
    std::unique_ptr<platform::AudioEngine> engine;
    std::unique_ptr<platform::Timer> quiet;
    std::string heard;
    std::unique_ptr<platform::LocationManager> places;
    std::vector<platform::Reply> waiting;
    std::unique_ptr<platform::Timer> giveUp;
    // Events on their way into the page, oldest first.
    struct Outgoing {
        std::string script;
        Delivery delivery;
    };
    std::deque<Outgoing> outbox;
    bool awaitingPage = false;
};

} // namespace halvorn
