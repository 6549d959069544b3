#include "platform/gtk/DeviceServices.h"

#include "platform/gtk/location/GeoclueLocationManager.h"
#include "platform/gtk/location/PlaceNames.h"
#include "platform/gtk/location/TimeZones.h"
#include "platform/gtk/speech/DesktopSpeech.h"
#include "platform/gtk/speech/GstAudioEngine.h"

namespace halvorn::gtk {

MachineServices makeMachineServices(platform::MainQueue& main, const std::optional<std::filesystem::path>& resources)
{
    const TimeZoneSources zones{
        .boundaryScript = resources ? std::optional(boundaryScriptIn(*resources)) : std::nullopt,
    };
    return {
        .speech = std::make_unique<DesktopSpeech>(main, systemSpeechModels(), localeFromEnvironment(),
                                                  WhisperModelSource{}, bundledWhisperModule()),
        .geocoder = makePlaceNames(main, configurationFile(), {.zones = zones}),
        .timeZones = std::make_unique<SystemTimeZone>(),
        .engine = std::make_unique<GstAudioEngine>("autoaudiosrc", decodingSampleRate),
        .places = makeGeoclueLocationManager(main, HALVORN_APP_ID),
    };
}

} // namespace halvorn::gtk
