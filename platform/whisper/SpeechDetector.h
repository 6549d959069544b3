#pragma once

#include <cstddef>
#include <deque>
#include <span>

namespace halvorn::whisper {

// Tells speech from the background, 20 ms at a time, by loudness: a frame is
// speech when it stands well above the quietest frames of the last two
// seconds (the noise floor) and above a fixed floor of its own. A steady
// noise, however loud, thus becomes the floor and is no speech; pauses
// between words keep the floor down while someone speaks.
class SpeechDetector {
public:
    static constexpr std::size_t frameSamples = 320; // at 16 kHz

    // Whether the frame of `frameSamples` samples, in [-1, 1], is speech.
    bool isSpeech(std::span<const float> frame);

private:
    std::deque<float> recentLevels_; // in dB, newest last
};

} // namespace halvorn::whisper
