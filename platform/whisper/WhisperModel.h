#pragma once

#include "platform/whisper/LogMel.h"
#include "platform/whisper/SafeTensors.h"
#include "platform/whisper/Tensor.h"
#include "platform/whisper/Vocabulary.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvorn::whisper {

// The sizes of a model, from its config.json.
struct ModelShape {
    int width = 0; // d_model
    int encoderLayers = 0;
    int encoderHeads = 0;
    int decoderLayers = 0;
    int decoderHeads = 0;
    int audioPositions = 0; // the encoder's output frames for 30 s
    int textPositions = 0;
    int vocabularySize = 0;
};

// The special tokens decoding needs, from generation_config.json and the
// vocabulary.
struct SpecialTokens {
    int startOfTranscript = 0;
    int endOfText = 0; // also the first special token: every id from here on
    int transcribe = -1;
    int noTimestamps = 0;
    int noSpeech = -1;
    bool multilingual = false;
    std::vector<int> suppressed;        // never produced
    std::vector<int> suppressedAtStart; // not as the first token
};

// The languages a model transcribes, by Whisper's codes ("en", "de"), from
// the folder's generation_config.json: its language tokens, or English alone
// for a model that has none. Empty when the file cannot be read.
std::vector<std::string> modelLanguages(const std::filesystem::path& folder);

// The length of the tail that repeats what came just before it, when the
// tokens end in a run of one phrase: a sentence (eight tokens or more, up to
// 64) said twice in a row, a shorter phrase three times, a word or two five
// times; else 0. Whisper falls into such loops on audio it cannot make out,
// and when its window ends soon after the speech.
std::size_t repeatedTail(const std::vector<int>& tokens);

// What one window of audio was heard as.
struct Transcription {
    std::vector<int> tokens; // the text's tokens, without the prompt
    std::string text;
    // The model's own belief that the window holds no speech.
    float noSpeechProbability = 0;
    // The mean log-probability of the text's tokens.
    float averageLogProbability = 0;
};

// A Whisper model loaded from the folder that holds its files: the weights
// mapped from model.safetensors, the front end's settings, the vocabulary and
// the special tokens. Const once loaded, so threads may share it.
class WhisperModel {
public:
    static std::variant<std::unique_ptr<WhisperModel>, std::string> load(const std::filesystem::path& folder);

    // The tokens a transcription in this language starts with:
    // <|startoftranscript|>, the language, <|transcribe|>, <|notimestamps|>
    // ("de", "en"; an English-only model has no language token). None when the
    // model does not know the language.
    std::optional<std::vector<int>> prompt(std::string_view language) const;

    // Recognises one window of at most 30 s of 16 kHz audio, greedily. `prefix`
    // holds text tokens taken as already decided (they are fed, not decoded).
    // With `encoderMargin`, the encoder sees only the audio and that many
    // seconds of the silence after it, not the whole window it was trained
    // on: cheaper for short audio, at a cost in accuracy. Stops early, with
    // what it has, when `stop` is requested.
    Transcription transcribe(std::span<const float> audio, const std::vector<int>& prompt,
                             std::span<const int> prefix, std::stop_token stop,
                             std::optional<double> encoderMargin = std::nullopt) const;

    const ModelShape& shape() const { return shape_; }
    const FrontEndSettings& frontEnd() const { return frontEndSettings_; }
    const Vocabulary& vocabulary() const { return vocabulary_; }
    const SpecialTokens& specialTokens() const { return special_; }

    // The encoder's output for a window's log-mel spectrogram.
    Matrix encode(const Matrix& mel) const;

    struct Attention {
        Linear query, key, value, out;
    };
    // The block both stacks end each layer with: normalise, widen, GELU, narrow.
    struct FeedForward {
        Norm norm;
        Linear up, down;
    };
    struct EncoderLayer {
        Norm attentionNorm;
        Attention attention;
        FeedForward feedForward;
    };
    struct DecoderLayer {
        Norm selfNorm;
        Attention self;
        Norm crossNorm;
        Attention cross;
        FeedForward feedForward;
    };

    WhisperModel(SafeTensors weights, Vocabulary vocabulary);

private:
    class Decoding;

    SafeTensors weights_;
    Vocabulary vocabulary_;
    ModelShape shape_;
    FrontEndSettings frontEndSettings_;
    std::optional<LogMel> frontEnd_;
    SpecialTokens special_;
    std::vector<std::pair<std::string, int>> languages_; // "de" -> <|de|>

    Linear conv1_, conv2_;
    const float* audioPositionsTable_ = nullptr;
    std::vector<EncoderLayer> encoderLayers_;
    Norm encoderNorm_;
    const float* tokenEmbedding_ = nullptr;
    const float* textPositionsTable_ = nullptr;
    std::vector<DecoderLayer> decoderLayers_;
    Norm decoderNorm_;
};

} // namespace halvorn::whisper
