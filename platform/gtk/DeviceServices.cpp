#include "platform/gtk/DeviceServices.h"

#include "platform/gtk/speech/DesktopSpeech.h"
#include "platform/gtk/speech/GstAudioEngine.h"

namespace halvorn::gtk {

namespace {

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

MachineServices makeMachineServices(platform::MainQueue& main)
{
    return {std::make_unique<DesktopSpeech>(main, systemSpeechModels(), localeFromEnvironment()),
            std::make_unique<NoGeocoder>(), std::make_unique<UtcZone>(),
            std::make_unique<GstAudioEngine>("autoaudiosrc", decodingSampleRate), std::make_unique<NoLocation>()};
}

} // namespace halvorn::gtk
