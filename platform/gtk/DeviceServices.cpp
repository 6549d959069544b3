/*
 * Builds the speech, geocoding, time zone, audio, location and dictation services in one call and
 * returns them together, along with the rule for when a Whisper model folder is complete.
 */
#include "platform/gtk/DeviceServices.h"

#include "platform/glib/Configuration.h"
#include "platform/gtk/location/GeoclueLocationManager.h"
#include "platform/gtk/location/PlaceNames.h"
#include "platform/gtk/location/TimeZones.h"
#include "platform/gtk/speech/DesktopSpeech.h"
#include "platform/gtk/speech/GstAudioEngine.h"
#include "platform/gtk/speech/HubDictationModels.h"

namespace halvorn::gtk {

namespace {

// The files of a Whisper model: its configuration, its decoding and front
// end settings, its vocabulary (tokenizer.json, or vocab.json with
// added_tokens.json) and its weights.
ModelFiles whisperModelFiles()
{
    // The names cover both vocabulary forms, so a folder can be complete without holding all
    // seven.
    return {
        .names = {"config.json", "generation_config.json", "preprocessor_config.json", "vocab.json",
                  "added_tokens.json", "tokenizer.json", "model.safetensors"},
        .isComplete =
            [](const std::filesystem::path& folder) {
                // A missing file or a folder of that name counts as absent, while a link to a
                // regular file counts as present.
                const auto holds = [&](const char* name) { return std::filesystem::is_regular_file(folder / name); };
                // With the four required files, tokenizer.json alone completes the set, but
                // vocab.json without added_tokens.json does not.
                return holds("config.json") && holds("generation_config.json") && holds("preprocessor_config.json") &&
                       holds("model.safetensors") &&
                       (holds("tokenizer.json") || (holds("vocab.json") && holds("added_tokens.json")));
            },
    };
}

} // namespace

MachineServices makeMachineServices(platform::MainQueue& main, const std::optional<std::filesystem::path>& resources)
{
    // Without a resources folder the boundary script stays empty; the explicit optional gives both
    // branches a common type.
    const TimeZoneSources zones{
        .boundaryScript = resources ? std::optional(boundaryScriptIn(*resources)) : std::nullopt,
    };
    // Designated initializers must keep the order in which MachineServices declares its members,
    // which is also the order the services are built in.
    return {
        .speech = std::make_unique<DesktopSpeech>(main, systemSpeechModels(), localeFromEnvironment()),
        .geocoder = makePlaceNames(main, platform::configurationFile(), {.zones = zones}),
        .timeZones = std::make_unique<SystemTimeZone>(),
        .engine = std::make_unique<GstAudioEngine>("autoaudiosrc", decodingSampleRate),
        .places = makeGeoclueLocationManager(main, HALVORN_APP_ID),
        .dictationModels =
            std::make_unique<HubDictationModels>(main, platform::configurationFile(), whisperModelFiles()),
    };
}

} // namespace halvorn::gtk
