#pragma once

#include "platform/MainQueue.h"
#include "platform/Speech.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace halvorn::whisper {

// What the Whisper module offers the desktop: recognisers on one model.
class WhisperSpeech {
public:
    virtual ~WhisperSpeech() = default;
    // A recogniser for the locale's language ("de-DE"; never ""); none when
    // the model does not know that language.
    virtual std::unique_ptr<platform::SpeechRecognizer> recognizer(std::string_view locale) = 0;
};

// The module's one visible function: recognisers on the model in a folder
// that holds one (see WhisperFiles.h). The caller owns the answer.
using WhisperSpeechEntry = WhisperSpeech* (*)(platform::MainQueue& main, const std::filesystem::path& folder);
inline constexpr auto whisperSpeechEntryName = "halvornWhisperSpeech";

} // namespace halvorn::whisper
