/*
 * Turns a stream of 16-bit samples into text that grows as speech is heard. hear appends the
 * audio, runs the detector over whole frames, settles utterances that end and makes at most one
 * partial attempt on the one still open. Positions are sample counts from the start of the stream,
 * and audio_[i] holds position origin_ + i, so the two must change together. finish belongs after
 * the last hear.
 */
#include "platform/whisper/Dictation.h"

#include <algorithm>
#include <cctype>

namespace halvorn::whisper {

namespace {

constexpr int sampleRate = 16000;

// The model's own belief that a window holds no speech, and how sure it was
// of its text: a window it takes for no speech and heard only vaguely, or one
// it is all but certain holds none, gives no words. Speech, even synthetic,
// stays well clear of both (bench/speech_accuracy.cpp); noise and hum reach
// them.
constexpr float noSpeech = 0.6f;
constexpr float vagueText = -1.0f;
constexpr float surelyNoSpeech = 0.9f;

std::string trimmed(const std::string& text)
{
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    // The backward search stops at begin, so text of spaces alone gives an empty string and not a
    // crossed range.
    const auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
    return {begin, end};
}

bool isSpeech(const Transcription& heard)
{
    if (heard.noSpeechProbability > surelyNoSpeech)
        return false;
    return !(heard.noSpeechProbability > noSpeech && heard.averageLogProbability < vagueText);
}

// [5, 8, 9] and [5, 8, 2, 7] give [5, 8]; the lengths may differ, and an empty list gives an empty
// prefix.
std::vector<int> commonPrefix(const std::vector<int>& a, const std::vector<int>& b)
{
    const auto [end, ignored] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return {a.begin(), end};
}

} // namespace

Dictation::Dictation(Transcribe transcribe, DictationTiming timing)
    : transcribe_(std::move(transcribe)), timing_(timing)
{
}

std::size_t Dictation::seconds(double value) const
{
    return static_cast<std::size_t>(value * sampleRate);
}

std::optional<std::string> Dictation::hear(std::span<const std::int16_t> samples)
{
    for (const auto sample : samples)
        audio_.push_back(static_cast<float>(sample) / 32768.0f);
    const std::size_t heard = origin_ + audio_.size();
    const std::string before = text();
    bool heardSpeech = false;

    constexpr auto frame = SpeechDetector::frameSamples;
    while (detected_ + frame <= heard) {
        const bool speech = detector_.isSpeech(std::span(audio_).subspan(detected_ - origin_, frame));
        detected_ += frame;
        if (speech) {
            if (!firstSpeech_)
                firstSpeech_ = detected_ - frame;
            // The pause is measured from here, so a shorter silence stays inside the utterance;
            // 0.6 s is 9600 samples, or 30 quiet frames.
            lastSpeechEnd_ = detected_;
        } else if (firstSpeech_ && detected_ - lastSpeechEnd_ >= seconds(timing_.closingPause)) {
            heardSpeech |= settle(detected_);
        } else if (!firstSpeech_) {
            // Before any speech only the lead-in is kept.
            utteranceStart_ = std::max(utteranceStart_, detected_ - std::min(detected_, seconds(timing_.leadIn)));
        }
        if (firstSpeech_ && detected_ - utteranceStart_ >= seconds(timing_.longestUtterance))
            heardSpeech |= settle(detected_);
    }

    // Partials begin a step into the speech, not at its first sound.
    const auto partialDue = [&] {
        // Speech starting at 16000 is due its first partial at 24000 and, if that is made on time,
        // the next at 40000. settle leaves lastPartial_ no later than the next utterance's first
        // speech, so firstPartial applies again there.
        return lastPartial_ > *firstSpeech_ ? lastPartial_ + seconds(timing_.partialEvery)
                                            : *firstSpeech_ + seconds(timing_.firstPartial);
    };
    if (firstSpeech_ && heard >= partialDue()) {
        lastPartial_ = heard;
        const auto heardNow = transcribe_(std::span(audio_).subspan(utteranceStart_ - origin_), agreed_);
        if (auto words = trimmed(heardNow.text); isSpeech(heardNow) && !words.empty()) {
            // Must come before partialTokens_ is replaced. At an utterance's first partial that
            // list is empty, so nothing is agreed until the second.
            agreed_ = commonPrefix(partialTokens_, heardNow.tokens);
            partialTokens_ = heardNow.tokens;
            partial_ = std::move(words);
            heardSpeech = true;
        }
    }

    // Settled audio is not needed again.
    if (utteranceStart_ > origin_) {
        audio_.erase(audio_.begin(), audio_.begin() + static_cast<long>(utteranceStart_ - origin_));
        origin_ = utteranceStart_;
    }
    auto now = text();
    // The text can change without speech, as when settling drops a partial that the whole window
    // did not confirm; that is reported too.
    if (now == before && !heardSpeech)
        return std::nullopt;
    return now;
}

bool Dictation::settle(std::size_t end)
{
    bool heardSpeech = false;
    if (end > utteranceStart_) {
        // The prefix is empty, so the whole utterance is decoded afresh, not bound by what the
        // partials agreed on.
        const auto heard = transcribe_(std::span(audio_).subspan(utteranceStart_ - origin_, end - utteranceStart_), {});
        if (auto words = trimmed(heard.text); isSpeech(heard) && !words.empty()) {
            settled_.push_back(std::move(words));
            heardSpeech = true;
        }
    }
    utteranceStart_ = end;
    lastPartial_ = end;
    firstSpeech_.reset();
    partial_.clear();
    partialTokens_.clear();
    agreed_.clear();
    return heardSpeech;
}

std::string Dictation::finish()
{
    if (firstSpeech_)
        settle(origin_ + audio_.size());
    return text();
}

std::string Dictation::text() const
{
    std::string all;
    for (const auto& part : settled_)
        all += (all.empty() ? "" : " ") + part;
    if (!partial_.empty())
        all += (all.empty() ? "" : " ") + partial_;
    return all;
}

} // namespace halvorn::whisper
