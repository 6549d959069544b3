/*
 * Measures a frame's mean power in decibels and compares it with the quietest of the last 100
 * frames.
 */
#include "platform/whisper/SpeechDetector.h"

#include <algorithm>
#include <cmath>

namespace halvorn::whisper {

namespace {

constexpr std::size_t floorFrames = 100; // two seconds
constexpr float aboveFloor = 12.0f;      // dB
constexpr float quietest = -50.0f;       // dB of full scale: quieter is silence

} // namespace

bool SpeechDetector::isSpeech(std::span<const float> frame)
{
    double energy = 0;
    for (const float sample : frame)
        energy += static_cast<double>(sample) * sample;
    // A mean power of 1 is 0 dB; the 1e-12 keeps the logarithm finite, so all-zero samples give
    // -120 dB.
    const float level = static_cast<float>(10.0 * std::log10(energy / std::max<std::size_t>(frame.size(), 1) + 1e-12));
    recentLevels_.push_back(level);
    if (recentLevels_.size() > floorFrames)
        recentLevels_.pop_front();
    // The current frame counts too, so the very first one is never speech.
    const float floor = *std::min_element(recentLevels_.begin(), recentLevels_.end());
    return level > quietest && level > floor + aboveFloor;
}

} // namespace halvorn::whisper
