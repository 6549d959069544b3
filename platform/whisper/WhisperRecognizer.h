#pragma once

#include "platform/MainQueue.h"
#include "platform/whisper/WhisperModule.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn::whisper {

// The language Whisper names for a locale identifier: "de" for "de-DE" and
// "de_AT.UTF-8", "no" for Norwegian Bokmål ("nb-NO").
std::string whisperLanguage(std::string_view locale);

class WhisperEngine;

// How the recognisers decode.
struct WhisperSettings {
    // Seconds of silence the encoder sees after the audio; none for the
    // model's whole 30 s window (see WhisperModel::transcribe). Measured by
    // bench/speech_accuracy.cpp on its corpus, three seconds cost base 0.002
    // of word error rate on synthetic speech and one word in 92 of human
    // speech (tiny: 0.004 and two words), and make a recognition three to
    // five times cheaper, which partials once a second on two cores need.
    std::optional<double> encoderMargin = 3.0;
};

// Recognisers on one Whisper model folder. The model's languages are read
// when it is made; the model itself loads at the first dictation, on that
// dictation's decoding thread, and is then kept for the sessions after it.
// Each task decodes on a thread of its own and posts its results to the main
// queue, in order: every result holds everything heard since the task began;
// the final one comes when the audio ends.
class WhisperRecognizers final : public WhisperSpeech {
public:
    WhisperRecognizers(platform::MainQueue& main, const std::filesystem::path& folder, WhisperSettings settings = {});

    std::unique_ptr<platform::SpeechRecognizer> recognizer(std::string_view locale) override;

private:
    platform::MainQueue& main_;
    const std::filesystem::path folder_;
    std::shared_ptr<WhisperEngine> engine_;
    std::vector<std::string> languages_;
    const WhisperSettings settings_;
};

} // namespace halvorn::whisper
