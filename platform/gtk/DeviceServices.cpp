#include "platform/gtk/DeviceServices.h"

namespace halvorn::gtk {

namespace {

class NoSpeech final : public platform::SpeechServices {
public:
    void requestAuthorization(std::function<void(platform::SpeechAuthorization)> handler) override
    {
        handler(platform::SpeechAuthorization::Authorized);
    }
    void requestMicrophoneAccess(std::function<void(bool)> handler) override { handler(true); }
    std::unique_ptr<platform::SpeechRecognizer> recognizer(std::string_view) override { return nullptr; }
    std::unique_ptr<platform::SpeechRecognizer> defaultRecognizer() override { return nullptr; }
};

class NoAudio final : public platform::AudioEngine {
public:
    double inputSampleRate() override { return 0; }
    void installTap(std::size_t, Tap) override {}
    void removeTap() override {}
    void prepare() override {}
    std::optional<std::string> start() override { return "no audio input"; }
    bool isRunning() const override { return false; }
    void stop() override {}
};

class NoLocation final : public platform::LocationManager {
public:
    void setDelegate(platform::LocationDelegate*) override {}
    void setDesiredAccuracy(platform::LocationAccuracy) override {}
    platform::LocationAuthorization authorizationStatus() override { return platform::LocationAuthorization::Restricted; }
    void requestWhenInUseAuthorization() override {}
    void requestLocation() override {}
    void startUpdatingLocation() override {}
    void stopUpdatingLocation() override {}
};

class NoGeocoder final : public platform::Geocoder {
public:
    void reverseGeocode(platform::Coordinate, std::function<void(std::vector<platform::Placemark>)> completion) override
    {
        completion({});
    }
};

class UtcZone final : public platform::TimeZoneSource {
public:
    std::string currentIdentifier() override { return "UTC"; }
};

} // namespace

MachineServices makeMachineServices(platform::MainQueue&)
{
    return {std::make_unique<NoSpeech>(), std::make_unique<NoGeocoder>(), std::make_unique<UtcZone>(),
            std::make_unique<NoAudio>(), std::make_unique<NoLocation>()};
}

} // namespace halvorn::gtk
