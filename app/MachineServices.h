#pragma once

#include "platform/DictationModels.h"
#include "platform/Location.h"
#include "platform/MainQueue.h"
#include "platform/Speech.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace halvorn {

// The machine's speech and location services on this desktop. The audio
// engine and the location manager are handed to the device bridge, which
// owns them; the rest lives here, for the life of the application.
struct MachineServices {
    std::unique_ptr<platform::SpeechServices> speech;
    std::unique_ptr<platform::Geocoder> geocoder;
    std::unique_ptr<platform::TimeZoneSource> timeZones;
    std::unique_ptr<platform::AudioEngine> engine;
    std::unique_ptr<platform::LocationManager> places;
    std::unique_ptr<platform::DictationModels> dictationModels;
};

// The bundle's resources hold the time-zone boundary data.
MachineServices makeMachineServices(platform::MainQueue& main, const std::optional<std::filesystem::path>& resources);

} // namespace halvorn
