/*
 * Loads a Whisper model from its folder and transcribes one window of audio with it. Loading reads
 * the settings, checks the shape of every weight and keeps plain pointers to the tensors, so the
 * weights must live as long as the model. A transcription computes a mel spectrogram, encodes it
 * once, then decodes greedily, one token at a time, with a Decoding object that caches keys and
 * values. The encoder and the decoder both pass one matrix through their layers, and each block
 * adds its output to it.
 */
#include "platform/whisper/WhisperModel.h"

#include "platform/Json.h"
#include "platform/SmallFile.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <sched.h>

namespace halvorn::whisper {

namespace json = platform::json;

namespace {

// The configuration files are a few kilobytes; the front end's carries its
// filters as text, under 200 kB.
constexpr std::size_t largestSettingsFile = 4 << 20;

// Decoding stops at most this many tokens into a window, well above what
// 30 s of speech needs, so that a loop the detector misses still ends.
constexpr int tokensPerSecondAtMost = 10;

std::optional<json::Object> readObject(const std::filesystem::path& file)
{
    const auto text = platform::smallRegularFile(file, largestSettingsFile);
    auto value = text ? json::parse(*text) : std::nullopt;
    if (!value || !value->is<json::Object>())
        return std::nullopt;
    // Moves the object out of the parsed value, which is dropped here.
    return std::move(*std::get_if<json::Object>(&value->data));
}

// Gives nothing both for an absent key and for a value of another type, so callers treat a
// malformed setting like a missing one.
std::optional<double> number(const json::Object& object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->second.is<double>())
        return std::nullopt;
    return *found->second.as<double>();
}

// An absent key gives an empty list, and elements that are not numbers are left out.
std::vector<int> numbers(const json::Object& object, std::string_view key)
{
    std::vector<int> values;
    const auto found = object.find(key);
    if (found != object.end() && found->second.is<json::Array>())
        for (const auto& value : *found->second.as<json::Array>())
            if (const auto* n = value.as<double>())
                values.push_back(static_cast<int>(*n));
    return values;
}

// OpenBLAS would otherwise start a thread for every processor; a few are as
// fast for matrices of this size, and leave the rest of the machine alone.
int computeThreads()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has. hardware_concurrency may answer 0 when it does not know; the clamp lifts that
    // to 1, and it brings 16 processors down to 4.
    const int available = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? CPU_COUNT(&allowed)
                              : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(available, 1, 4);
}

// Rows of `x` with positions added from a table of `width` columns.
void addPositions(Matrix& x, const float* table, int first)
{
    // Row r takes the table's row first + r. When one token is decoded after four others, first is
    // 4 and its single row gets position 4, not 0.
    for (int r = 0; r < x.rows; ++r) {
        const float* position = table + static_cast<std::size_t>(first + r) * x.cols;
        float* row = x.row(r);
        for (int c = 0; c < x.cols; ++c)
            row[c] += position[c];
    }
}

// Adds a layer's feed-forward block to its residual stream; the scratch
// matrices are the caller's, kept across layers.
void addFeedForward(Matrix& x, const WhisperModel::FeedForward& block, Matrix& normed, Matrix& hidden, Matrix& out)
{
    // The norm is applied to a copy, so x itself changes only in the final add. The order matters,
    // as each product reads the matrix that the step before it filled.
    normalize(x, block.norm, normed);
    project(normed, block.up, hidden);
    gelu(hidden);
    project(hidden, block.down, out);
    add(x, out);
}

// The input of a 3-wide convolution with one sample of padding at each end,
// laid out so that one matrix product computes it: row t holds, channel by
// channel, the three samples around t · stride. `channelAt(c, t)` reads the
// input.
template <typename Read>
Matrix convolutionInput(int channels, int inputLength, int stride, Read channelAt)
{
    // With 3000 input samples, stride 1 gives 2999 / 1 + 1 = 3000 rows and stride 2 gives 2999 / 2
    // + 1 = 1500.
    const int outputs = (inputLength + 2 - 3) / stride + 1;
    Matrix columns(outputs, channels * 3);
    for (int t = 0; t < outputs; ++t) {
        float* row = columns.row(t);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < 3; ++k) {
                // Row 0 starts at sample -1, which is the padding and reads as zero. At stride 1
                // the last row also reaches one sample past the end.
                const int at = t * stride + k - 1;
                // The index c * 3 + k follows the weights' layout [outputs, channels, 3] with its
                // last two dimensions run together, so that a plain projection computes the
                // convolution.
                row[c * 3 + k] = at >= 0 && at < inputLength ? channelAt(c, at) : 0.0f;
            }
    }
    return columns;
}

// "de" -> the id of <|de|>, for every language token of the decoding settings.
std::vector<std::pair<std::string, int>> languageTokens(const json::Object& generation)
{
    std::vector<std::pair<std::string, int>> languages;
    if (const auto found = generation.find("lang_to_id");
        found != generation.end() && found->second.is<json::Object>()) {
        // "<|de|>" has 6 characters, so substr(2, 2) gives "de". The length test refuses "<||>",
        // which would give an empty name.
        for (const auto& [name, id] : *found->second.as<json::Object>())
            if (id.is<double>() && name.size() > 4 && name.starts_with("<|") && name.ends_with("|>"))
                languages.emplace_back(name.substr(2, name.size() - 4), static_cast<int>(*id.as<double>()));
    }
    return languages;
}

} // namespace

std::vector<std::string> modelLanguages(const std::filesystem::path& folder)
{
    const auto generation = readObject(folder / "generation_config.json");
    if (!generation)
        return {};
    std::vector<std::string> languages;
    for (auto& [language, id] : languageTokens(*generation))
        languages.push_back(std::move(language));
    // Settings that name no languages mean an English-only model, in agreement with prompt(),
    // which then accepts "en" alone. Unreadable settings give an empty list instead.
    if (languages.empty())
        languages.push_back("en");
    return languages;
}

// The state of one transcription: the encoder's keys and values for each
// decoder layer's cross-attention, computed once, and the keys and values of
// the tokens decoded so far, so that each new token costs one row.
class WhisperModel::Decoding {
public:
    // The encoded audio is used only in this constructor, while the model is held by reference and
    // must outlive the object.
    Decoding(const WhisperModel& model, const Matrix& encoded) : model_(model)
    {
        const int layers = static_cast<int>(model.decoderLayers_.size());
        crossKeys_.resize(layers);
        crossValues_.resize(layers);
        // The caches have a row for every text position from the start, so feed() writes each
        // token's row in place and never has to grow them.
        selfKeys_.assign(layers, Matrix(model.shape_.textPositions, model.shape_.width));
        selfValues_.assign(layers, Matrix(model.shape_.textPositions, model.shape_.width));
        for (int layer = 0; layer < layers; ++layer) {
            project(encoded, model.decoderLayers_[layer].cross.key, crossKeys_[layer]);
            project(encoded, model.decoderLayers_[layer].cross.value, crossValues_[layer]);
        }
    }

    int length() const { return length_; }

    // Feeds tokens at the next positions; answers the final-normalised
    // states of their rows.
    const Matrix& feed(std::span<const int> tokens)
    {
        // The tokens must be valid ids and fit in the text positions that remain, since they index
        // the embedding, the position table and the caches directly.
        const int width = model_.shape_.width;
        const int first = length_;
        x_.resize(static_cast<int>(tokens.size()), width);
        for (int r = 0; r < x_.rows; ++r)
            std::copy_n(model_.tokenEmbedding_ + static_cast<std::size_t>(tokens[r]) * width, width, x_.row(r));
        addPositions(x_, model_.textPositionsTable_, first);
        for (std::size_t layer = 0; layer < model_.decoderLayers_.size(); ++layer) {
            const auto& weights = model_.decoderLayers_[layer];
            normalize(x_, weights.selfNorm, normed_);
            project(normed_, weights.self.query, query_);
            project(normed_, weights.self.key, keys_);
            project(normed_, weights.self.value, values_);
            // The new rows go into the caches before attention runs, because each token also
            // attends to itself and to the earlier tokens of the same call.
            std::copy(keys_.values.begin(), keys_.values.end(), selfKeys_[layer].row(first));
            std::copy(values_.values.begin(), values_.values.end(), selfValues_[layer].row(first));
            // keyCount leaves out the cache rows not yet filled. Four starting tokens give first 0
            // and keyCount 4, and row 1 sees keys 0 and 1; the next single token gives first 4 and
            // keyCount 5.
            attend({.query = query_, .keys = selfKeys_[layer], .values = selfValues_[layer],
                    .keyCount = first + x_.rows, .heads = model_.shape_.decoderHeads, .causalFrom = first},
                   scores_, attended_);
            project(attended_, weights.self.out, out_);
            add(x_, out_);

            normalize(x_, weights.crossNorm, normed_);
            project(normed_, weights.cross.query, query_);
            // Without causalFrom every token sees all of the encoded audio. These keys and values
            // were computed in the constructor and do not change.
            attend({.query = query_, .keys = crossKeys_[layer], .values = crossValues_[layer],
                    .keyCount = crossKeys_[layer].rows, .heads = model_.shape_.decoderHeads},
                   scores_, attended_);
            project(attended_, weights.cross.out, out_);
            add(x_, out_);

            addFeedForward(x_, weights.feedForward, normed_, hidden_, out_);
        }
        // Advances once for the whole call, after every layer has stored its rows at the same
        // positions.
        length_ += x_.rows;
        // The answer is a reference to a scratch matrix that the next feed() overwrites, so
        // callers must read what they need from it first.
        normalize(x_, model_.decoderNorm_, normed_);
        return normed_;
    }

    // The logits of every token after a state row: the output layer shares
    // the token embedding's weights.
    void logits(const float* state, std::vector<float>& out) const
    {
        const int width = model_.shape_.width;
        out.resize(model_.shape_.vocabularySize);
        // The embedding is [vocabulary × width], so its product with one state gives a score for
        // each token. The factor 0 before the output means that its old contents are overwritten,
        // not added to.
        cblas_sgemv(CblasRowMajor, CblasNoTrans, model_.shape_.vocabularySize, width, 1.0f, model_.tokenEmbedding_,
                    width, state, 1, 0.0f, out.data(), 1);
    }

private:
    const WhisperModel& model_;
    std::vector<Matrix> crossKeys_, crossValues_, selfKeys_, selfValues_;
    int length_ = 0;
    // Scratch space shared by all layers and kept between calls, so one Decoding can serve only
    // one feed() at a time.
    Matrix x_, normed_, query_, keys_, values_, scores_, attended_, out_, hidden_;
};

WhisperModel::WhisperModel(SafeTensors weights, Vocabulary vocabulary)
    : weights_(std::move(weights)), vocabulary_(std::move(vocabulary))
{
}

std::variant<std::unique_ptr<WhisperModel>, std::string> WhisperModel::load(const std::filesystem::path& folder)
{
    const auto config = readObject(folder / "config.json");
    const auto generation = readObject(folder / "generation_config.json");
    const auto preprocessor = readObject(folder / "preprocessor_config.json");
    if (!config || !generation || !preprocessor)
        return "the model's settings cannot be read";
    auto weights = SafeTensors::open(folder / "model.safetensors");
    if (auto* failure = std::get_if<std::string>(&weights))
        return std::move(*failure);
    auto vocabulary = Vocabulary::read(folder);
    if (auto* failure = std::get_if<std::string>(&vocabulary))
        return std::move(*failure);

    // The model takes over the weights before any tensor is looked up, so the pointers stored
    // below come from the weights it keeps for its lifetime.
    auto model = std::make_unique<WhisperModel>(std::move(std::get<SafeTensors>(weights)),
                                                std::move(std::get<Vocabulary>(vocabulary)));
    auto& shape = model->shape_;
    // A missing or non-numeric size becomes 0, which the test below refuses for the width, the
    // head counts, the positions and the vocabulary.
    const auto size = [&](std::string_view key) { return static_cast<int>(number(*config, key).value_or(0)); };
    shape = {.width = size("d_model"),
             .encoderLayers = size("encoder_layers"),
             .encoderHeads = size("encoder_attention_heads"),
             .decoderLayers = size("decoder_layers"),
             .decoderHeads = size("decoder_attention_heads"),
             .audioPositions = size("max_source_positions"),
             .textPositions = size("max_target_positions"),
             .vocabularySize = size("vocab_size")};
    // The heads divide the columns evenly among them, so the width must be a multiple of both
    // counts; a width of 384 with 6 heads gives 64 columns each.
    if (shape.width <= 0 || shape.encoderHeads <= 0 || shape.decoderHeads <= 0 ||
        shape.width % shape.encoderHeads != 0 || shape.width % shape.decoderHeads != 0 ||
        shape.audioPositions <= 0 || shape.textPositions <= 0 || shape.vocabularySize <= 0)
        return "the model's config.json gives no usable sizes";

    const auto setting = [&](std::string_view key, int fallback) {
        return static_cast<int>(number(*preprocessor, key).value_or(fallback));
    };
    model->frontEndSettings_ = {.sampleRate = setting("sampling_rate", 16000),
                                .fftSize = setting("n_fft", 400),
                                .hop = setting("hop_length", 160),
                                .melBins = setting("feature_size", 80),
                                .windowSamples = setting("n_samples", 480000)};
    // The second convolution halves the frames, so a full window must have twice as many as the
    // encoder has positions: 480000 / 160 = 3000 frames for 1500 positions. The mel count must
    // match config.json because it sets the input width of the first convolution.
    const auto& frontEnd = model->frontEndSettings_;
    if (frontEnd.sampleRate != 16000 || frontEnd.fftSize < 16 || frontEnd.hop <= 0 ||
        frontEnd.windowSamples / frontEnd.hop != 2 * shape.audioPositions ||
        size("num_mel_bins") != frontEnd.melBins)
        return "the model's front end is not one this engine computes";
    model->frontEnd_.emplace(frontEnd);

    // Every weight, checked against the shape it must have.
    std::string missing;
    const auto tensor = [&](const std::string& name, std::vector<std::int64_t> dimensions) -> const float* {
        const auto view = model->weights_.find(name);
        if (!view || view->shape != dimensions) {
            if (missing.empty())
                missing = name;
            return nullptr;
        }
        return view->data;
    };
    const int width = shape.width;
    const auto linear = [&](const std::string& name, int outputs, int inputs, bool biased = true) {
        return Linear{.weight = tensor(name + ".weight", {outputs, inputs}),
                      .bias = biased ? tensor(name + ".bias", {outputs}) : nullptr,
                      .outputs = outputs,
                      .inputs = inputs};
    };
    const auto norm = [&](const std::string& name) {
        return Norm{.gain = tensor(name + ".weight", {width}), .bias = tensor(name + ".bias", {width}), .size = width};
    };
    // Whisper's key projections have no bias.
    const auto attention = [&](const std::string& name) {
        return Attention{.query = linear(name + ".q_proj", width, width),
                         .key = linear(name + ".k_proj", width, width, false),
                         .value = linear(name + ".v_proj", width, width),
                         .out = linear(name + ".out_proj", width, width)};
    };
    const auto feedForward = [&](const std::string& layer, int hidden) {
        return FeedForward{.norm = norm(layer + ".final_layer_norm"),
                           .up = linear(layer + ".fc1", hidden, width),
                           .down = linear(layer + ".fc2", width, hidden)};
    };
    const int melBins = frontEnd.melBins;
    // The tensor has three dimensions but is used as a matrix of melBins * 3 inputs, so 80 bins
    // make 240 columns, in the order convolutionInput() lays them out.
    model->conv1_ = {.weight = tensor("model.encoder.conv1.weight", {width, melBins, 3}),
                     .bias = tensor("model.encoder.conv1.bias", {width}),
                     .outputs = width,
                     .inputs = melBins * 3};
    model->conv2_ = {.weight = tensor("model.encoder.conv2.weight", {width, width, 3}),
                     .bias = tensor("model.encoder.conv2.bias", {width}),
                     .outputs = width,
                     .inputs = width * 3};
    model->audioPositionsTable_ = tensor("model.encoder.embed_positions.weight", {shape.audioPositions, width});
    for (int layer = 0; layer < shape.encoderLayers; ++layer) {
        const auto prefix = "model.encoder.layers." + std::to_string(layer);
        // Without the setting the hidden layer is taken as four times the width, 1536 for a width
        // of 384. A wrong guess is caught by the shape check.
        const int hidden = static_cast<int>(number(*config, "encoder_ffn_dim").value_or(4 * width));
        model->encoderLayers_.push_back({.attentionNorm = norm(prefix + ".self_attn_layer_norm"),
                                         .attention = attention(prefix + ".self_attn"),
                                         .feedForward = feedForward(prefix, hidden)});
    }
    model->encoderNorm_ = norm("model.encoder.layer_norm");
    // Used twice: feed() copies its rows as token inputs, and logits() multiplies by it as the
    // output layer.
    model->tokenEmbedding_ = tensor("model.decoder.embed_tokens.weight", {shape.vocabularySize, width});
    model->textPositionsTable_ = tensor("model.decoder.embed_positions.weight", {shape.textPositions, width});
    for (int layer = 0; layer < shape.decoderLayers; ++layer) {
        const auto prefix = "model.decoder.layers." + std::to_string(layer);
        const int hidden = static_cast<int>(number(*config, "decoder_ffn_dim").value_or(4 * width));
        model->decoderLayers_.push_back({.selfNorm = norm(prefix + ".self_attn_layer_norm"),
                                         .self = attention(prefix + ".self_attn"),
                                         .crossNorm = norm(prefix + ".encoder_attn_layer_norm"),
                                         .cross = attention(prefix + ".encoder_attn"),
                                         .feedForward = feedForward(prefix, hidden)});
    }
    model->decoderNorm_ = norm("model.decoder.layer_norm");
    if (!missing.empty())
        return "the weights have no " + missing + " of the model's shape";

    // The special tokens, by the ids the decoding settings give, else by name.
    auto& special = model->special_;
    const auto& words = model->vocabulary_;
    // The name is looked up when the setting is absent or not a single number. An id found neither
    // way becomes -1, which the vocabulary test below refuses.
    const auto tokenId = [&](std::string_view key, std::string_view name) {
        if (const auto id = number(*generation, key))
            return static_cast<int>(*id);
        return words.id(name).value_or(-1);
    };
    special.startOfTranscript = tokenId("decoder_start_token_id", "<|startoftranscript|>");
    special.endOfText = tokenId("eos_token_id", "<|endoftext|>");
    special.noTimestamps = tokenId("no_timestamps_token_id", "<|notimestamps|>");
    // Tokenizers name this token in one of two ways. It is optional: at -1, transcribe() computes
    // no speech probability.
    special.noSpeech = words.id("<|nospeech|>").value_or(words.id("<|nocaptions|>").value_or(-1));
    special.suppressed = numbers(*generation, "suppress_tokens");
    special.suppressedAtStart = numbers(*generation, "begin_suppress_tokens");
    model->languages_ = languageTokens(*generation);
    special.multilingual = !model->languages_.empty();
    if (special.multilingual) {
        const auto tasks = generation->find("task_to_id");
        const json::Object* byTask = tasks != generation->end() ? tasks->second.as<json::Object>() : nullptr;
        // The empty iterator only fills the place when there is no task map; the test of byTask
        // comes first, so it is never compared or read.
        const auto transcribe = byTask ? byTask->find("transcribe") : json::Object::const_iterator{};
        special.transcribe = byTask && transcribe != byTask->end() && transcribe->second.is<double>()
                                 ? static_cast<int>(*transcribe->second.as<double>())
                                 : words.id("<|transcribe|>").value_or(-1);
    }
    // These ids become rows of the embedding or places in the logits, so one outside the
    // vocabulary would reach past the end. The task token is needed only by a multilingual model,
    // whose prompt contains it.
    const auto inVocabulary = [&](int id) { return id >= 0 && id < shape.vocabularySize; };
    if (!inVocabulary(special.startOfTranscript) || !inVocabulary(special.endOfText) ||
        !inVocabulary(special.noTimestamps) || (special.multilingual && !inVocabulary(special.transcribe)))
        return "the model's special tokens are not in its vocabulary";

    // Comes last, so a load that fails leaves the thread setting as it was.
    setComputeThreads(computeThreads());
    return model;
}

// The order is fixed: startOfTranscript must come first, since transcribe() reads the no-speech
// probability from the first row, and decoding continues from the last. A language the model does
// not have gives nothing.
std::optional<std::vector<int>> WhisperModel::prompt(std::string_view language) const
{
    if (!special_.multilingual) {
        if (language != "en")
            return std::nullopt;
        return std::vector{special_.startOfTranscript, special_.noTimestamps};
    }
    const auto found = std::ranges::find(languages_, language, &std::pair<std::string, int>::first);
    if (found == languages_.end())
        return std::nullopt;
    return std::vector{special_.startOfTranscript, found->second, special_.transcribe, special_.noTimestamps};
}

Matrix WhisperModel::encode(const Matrix& mel) const
{
    const int width = shape_.width;
    Matrix first;
    // The spectrogram has a row per mel bin and a column per frame, so the channel picks the row
    // here. The output has a row per time step, which is why the second convolution reads with the
    // two indices swapped.
    project(convolutionInput(mel.rows, mel.cols, 1, [&](int c, int t) { return mel.row(c)[t]; }), conv1_, first);
    gelu(first);
    Matrix x;
    project(convolutionInput(width, first.rows, 2, [&](int c, int t) { return first.row(t)[c]; }), conv2_, x);
    gelu(x);
    // The column count stays the same, so shrinking drops only the last rows. It keeps the
    // positions added next inside their table; shorter input simply uses the table's first rows.
    x.resize(std::min(x.rows, shape_.audioPositions), width);
    addPositions(x, audioPositionsTable_, 0);

    Matrix normed, query, keys, values, scores, attended, out, hidden;
    for (const auto& layer : encoderLayers_) {
        normalize(x, layer.attentionNorm, normed);
        project(normed, layer.attention.query, query);
        project(normed, layer.attention.key, keys);
        project(normed, layer.attention.value, values);
        // No causalFrom is given, so each moment attends to the whole window, both before and
        // after it.
        attend({.query = query, .keys = keys, .values = values, .keyCount = x.rows, .heads = shape_.encoderHeads},
               scores, attended);
        project(attended, layer.attention.out, out);
        add(x, out);
        addFeedForward(x, layer.feedForward, normed, hidden, out);
    }
    normalize(x, encoderNorm_, normed);
    return normed;
}

namespace {

// The softmax of one logit among all, in log space.
float logProbability(const std::vector<float>& logits, int id)
{
    // Subtracting the largest logit keeps every exponent at or below zero, so exp cannot overflow,
    // and a logit of minus infinity adds nothing. Logits {2, 0} give a sum of 1 + 0.135, and the
    // first one's log probability is -log(1.135), about -0.127. The list must not be empty.
    const float largest = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (const float logit : logits)
        sum += std::exp(static_cast<double>(logit - largest));
    return static_cast<float>(logits[id] - largest - std::log(sum));
}

} // namespace

// Answers how many tokens to drop from the end so that one copy of a repeated phrase remains, or
// 0. Short phrases repeat in ordinary speech, so they need more copies: five for 1 or 2 tokens,
// three for 3 to 7, two for 8 to 64.
std::size_t repeatedTail(const std::vector<int>& tokens)
{
    for (std::size_t phrase = 1; phrase <= 64; ++phrase) {
        const std::size_t times = phrase <= 2 ? 5 : phrase < 8 ? 3 : 2;
        if (tokens.size() < phrase * times)
            continue;
        const auto end = tokens.end();
        bool repeats = true;
        // Compares the last copy with each one before it. A phrase of 3 needs 9 tokens and is
        // matched against those starting 6 and 9 from the end; the answer is then 6. The size test
        // above keeps these offsets inside the vector.
        for (std::size_t i = 1; i < times && repeats; ++i)
            repeats = std::equal(end - static_cast<long>(phrase), end, end - static_cast<long>((i + 1) * phrase));
        if (repeats)
            return phrase * (times - 1);
    }
    return 0;
}

Transcription WhisperModel::transcribe(std::span<const float> audio, const std::vector<int>& prompt,
                                       std::span<const int> prefix, std::stop_token stop,
                                       std::optional<double> encoderMargin) const
{
    // A stop requested before decoding starts returns this empty result; one during decoding ends
    // the loop and still returns the text so far.
    Transcription result;
    Matrix mel = frontEnd_->compute(audio);
    if (encoderMargin) {
        // An even number of frames: the second convolution halves them.
        const auto wanted = static_cast<int>(
            (static_cast<double>(audio.size()) / frontEndSettings_.sampleRate + *encoderMargin) *
            frontEndSettings_.sampleRate / frontEndSettings_.hop);
        // For 5 s of audio and a margin of 1 s, wanted is 6 * 16000 / 160 = 600 frames, hence 300
        // encoder positions instead of a full window's. An odd 601 is rounded up to 602, and never
        // past what the spectrogram holds.
        const int frames = std::min(mel.cols, (wanted + 1) / 2 * 2);
        // Copied bin by bin, because Matrix::resize() with another column count would leave the
        // values where they lie and mix the bins.
        Matrix cropped(mel.rows, frames);
        for (int bin = 0; bin < mel.rows; ++bin)
            std::copy_n(mel.row(bin), frames, cropped.row(bin));
        mel = std::move(cropped);
    }
    if (stop.stop_requested())
        return result;
    const Matrix encoded = encode(mel);
    if (stop.stop_requested())
        return result;
    Decoding decoding(*this, encoded);

    std::vector<int> start = prompt;
    start.insert(start.end(), prefix.begin(), prefix.end());
    // The prefix counts as part of the result and appears in its text, while the prompt is only
    // fed to the decoder.
    result.tokens.assign(prefix.begin(), prefix.end());
    // Points into the decoder's scratch matrix, so both reads of it must come before the next
    // feed().
    const Matrix* states = &decoding.feed(start);
    std::vector<float> logits;
    if (special_.noSpeech >= 0) {
        // The model tells whether it hears speech at <|startoftranscript|>.
        decoding.logits(states->row(0), logits);
        result.noSpeechProbability = std::exp(logProbability(logits, special_.noSpeech));
    }
    decoding.logits(states->row(states->rows - 1), logits);

    const double seconds = static_cast<double>(audio.size()) / frontEndSettings_.sampleRate;
    // With 448 text positions, 5 s allow 50 + 8 = 58 tokens, while 30 s would allow 308 and are
    // held to 224. The prefix is added because result.tokens already contains it.
    const int budget = std::min(shape_.textPositions / 2,
                                static_cast<int>(seconds * tokensPerSecondAtMost) + 8) + static_cast<int>(prefix.size());
    constexpr float never = -std::numeric_limits<float>::infinity();
    double logProbabilities = 0;
    int decoded = 0;
    // The length test makes sure that the token chosen in this round still has a position when it
    // is fed.
    while (!stop.stop_requested() && static_cast<int>(result.tokens.size()) < budget &&
           decoding.length() < shape_.textPositions) {
        // Done in every round, because logits() overwrites the whole vector after each token.
        for (const int id : special_.suppressed)
            if (id >= 0 && id < shape_.vocabularySize)
                logits[id] = never;
        // Applies to the first token of the text only; a prefix means that the text has already
        // begun.
        if (result.tokens.empty())
            for (const int id : special_.suppressedAtStart)
                if (id >= 0 && id < shape_.vocabularySize)
                    logits[id] = never;
        // Text only: no timestamps, no other task, no other language.
        for (int id = special_.endOfText + 1; id < shape_.vocabularySize; ++id)
            logits[id] = never;
        // The likeliest token is taken, the lowest id on a tie. Its probability is measured among
        // the tokens still allowed, since the masked ones add nothing to the sum.
        const int next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        logProbabilities += logProbability(logits, next);
        // The end token counts towards the average although it is not kept in the result.
        ++decoded;
        if (next == special_.endOfText)
            break;
        result.tokens.push_back(next);
        // Five equal tokens in a row lose four and leave one, and decoding stops there, as it
        // would go on looping. The dropped tokens still count in the average.
        if (const auto repeated = repeatedTail(result.tokens)) {
            result.tokens.resize(result.tokens.size() - repeated);
            break;
        }
        const int token[] = {next};
        // Feeds just the new token; the caches supply the earlier ones, so the answer has a single
        // row.
        decoding.logits(decoding.feed(token).row(0), logits);
    }
    // Covers only tokens chosen here, not the prefix, and is 0 when none was.
    result.averageLogProbability = decoded ? static_cast<float>(logProbabilities / decoded) : 0.0f;
    result.text = vocabulary_.text(result.tokens, special_.endOfText);
    return result;
}

} // namespace halvorn::whisper
