/*
 * Gives the module a factory with C linkage, so that a host can look it up by its unmangled name
 * and use the recognisers through their abstract interface.
 */
#include "platform/whisper/WhisperRecognizer.h"

extern "C" halvorn::whisper::WhisperSpeech* halvornWhisperSpeech(halvorn::platform::MainQueue& main,
                                                                  const std::filesystem::path& folder);

// The module's entry, the one symbol it shows (see WhisperSpeechEntry).
extern "C" __attribute__((visibility("default"))) halvorn::whisper::WhisperSpeech*
halvornWhisperSpeech(halvorn::platform::MainQueue& main, const std::filesystem::path& folder)
{
    return new halvorn::whisper::WhisperRecognizers(main, folder);
}
