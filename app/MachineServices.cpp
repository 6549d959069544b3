/*
 * Builds the concrete services behind the platform interfaces and returns them as one set of
 * owning pointers, so callers see no backend type. Speech, place names, location and dictation
 * models are given the caller's main queue. Recogniser and downloader share one configuration file
 * and one test of a complete model, so both judge a model folder alike.
 */
#include "app/MachineServices.h"

#include "platform/geoclue/GeoclueLocationManager.h"
#include "platform/glib/Configuration.h"
#include "platform/gstreamer/GstAudioEngine.h"
#include "platform/modelhub/DictationModel.h"
#include "platform/modelhub/HubDictationModels.h"
#include "platform/pocketsphinx/DesktopSpeech.h"
#include "platform/soup/PlaceNames.h"
#include "platform/timezones/TimeZones.h"
#include "platform/whisper/WhisperFiles.h"

namespace halvorn {

MachineServices makeMachineServices(platform::MainQueue& main, const std::optional<std::filesystem::path>& resources)
{
    // With no resources folder the script stays nullopt, and no path is built from a missing root.
    const timezones::TimeZoneSources zones{
        .boundaryScript = resources ? std::optional(timezones::boundaryScriptIn(*resources)) : std::nullopt,
    };
    // C++20 wants these designators in the order of the struct's fields, so a new service goes at
    // the same place in both.
    return {
        .speech = std::make_unique<pocketsphinx::DesktopSpeech>(
            main, pocketsphinx::systemSpeechModels(), pocketsphinx::localeFromEnvironment(),
            // The setting is read again at each session: a model downloaded
            // or chosen meanwhile serves the next dictation.
            [] {
                // Captures nothing, so it can be called after this function has returned.
                return modelhub::presentDictationModel(modelhub::dictationModel(platform::configurationFile()),
                                                       modelhub::hubCacheFolder(), whisper::holdsWhisperModel);
            },
            pocketsphinx::bundledWhisperModule()),
        .geocoder = soup::makePlaceNames(main, platform::configurationFile(), {.zones = zones}),
        .timeZones = std::make_unique<timezones::SystemTimeZone>(),
        .engine = std::make_unique<gstreamer::GstAudioEngine>("autoaudiosrc", pocketsphinx::decodingSampleRate),
        .places = geoclue::makeGeoclueLocationManager(main, HALVORN_APP_ID),
        .dictationModels = std::make_unique<modelhub::HubDictationModels>(
            main, platform::configurationFile(),
            modelhub::ModelFiles{.names = whisper::whisperModelFileNames(),
                                 .isComplete = whisper::holdsWhisperModel,
                                 .engineInstalled = pocketsphinx::whisperEngineInstalled}),
    };
}

} // namespace halvorn
