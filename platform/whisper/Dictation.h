#pragma once

#include "platform/whisper/SpeechDetector.h"
#include "platform/whisper/WhisperModel.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvorn::whisper {

// Recognises one window of audio; `prefix` holds tokens already agreed on.
using Transcribe = std::function<Transcription(std::span<const float> audio, std::span<const int> prefix)>;

// When a dictation decodes, in seconds of audio.
struct DictationTiming {
    double firstPartial = 0.5;    // into an utterance, the first partial result
    double partialEvery = 1.0;    // between partial results while someone speaks
    double closingPause = 0.6;    // a pause this long closes an utterance
    double leadIn = 0.3;          // audio kept before the first sound of speech
    double longestUtterance = 28; // an utterance is cut before the model's 30 s window
};

// One dictation in Whisper's 30-second windows. The speech detector cuts the
// audio into utterances at the speaker's pauses; an utterance that closes is
// recognised once as a whole and its text is settled for good, and the next
// one starts after it, so a long dictation keeps its earlier text and no
// settled audio is decoded again. While an utterance is open it is
// recognised `firstPartial` into it and then every `partialEvery`, taking the
// tokens the last two attempts agreed on as decided. Silence is never
// decoded, and a window the model itself takes for no speech gives no words.
class Dictation {
public:
    explicit Dictation(Transcribe transcribe, DictationTiming timing = {});

    // Adds audio (16 kHz); answers the whole text so far whenever speech was
    // heard in it, changed or not: a session that ends at a silence after
    // its last result must not end while someone speaks.
    std::optional<std::string> hear(std::span<const std::int16_t> samples);

    // The audio has ended: the whole text, the open utterance recognised.
    std::string finish();

private:
    std::size_t seconds(double value) const;
    // Recognises the open utterance up to `end` and settles its text.
    // Answers whether it heard speech.
    bool settle(std::size_t end);
    std::string text() const;

    Transcribe transcribe_;
    DictationTiming timing_;
    SpeechDetector detector_;
    std::vector<float> audio_;    // from `origin_` on
    std::size_t origin_ = 0;      // the stream's sample index of audio_[0]
    std::size_t detected_ = 0;    // samples the detector has seen
    std::size_t utteranceStart_ = 0;
    std::optional<std::size_t> firstSpeech_; // in the open utterance
    std::size_t lastSpeechEnd_ = 0;
    std::size_t lastPartial_ = 0;
    std::vector<std::string> settled_;
    std::string partial_;
    std::vector<int> partialTokens_;
    std::vector<int> agreed_;
};

} // namespace halvorn::whisper
