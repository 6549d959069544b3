// The Whisper engine's parts that need no model: the weights file, the
// vocabulary's bytes, the language of a locale, and how a dictation cuts and
// settles its audio (on a stand-in of the model).

#include "platform/whisper/Dictation.h"
#include "platform/whisper/SafeTensors.h"
#include "platform/whisper/Vocabulary.h"
#include "platform/whisper/WhisperModel.h"
#include "platform/whisper/WhisperRecognizer.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>

namespace halvorn::whisper {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// A safetensors file: the header's length, the header, the data.
void writeSafeTensors(const fs::path& file, const std::string& header, const std::vector<float>& data,
                      std::optional<std::uint64_t> statedLength = std::nullopt)
{
    std::ofstream out(file, std::ios::binary);
    // A test can state a length that differs from the header's real one, to make a file that
    // contradicts itself.
    const std::uint64_t length = statedLength.value_or(header.size());
    // The format wants the length as eight bytes with the lowest first, whatever the machine's own
    // order. A length of 300 is written as 2C, 01 and six zeros.
    for (int i = 0; i < 8; ++i)
        out.put(static_cast<char>(length >> (8 * i) & 0xFF));
    out << header;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
}

TEST(SafeTensors, ReadsFloatTensorsInPlaceAndRefusesWhatItCannotServe)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "model.safetensors";
    // Eight bytes of header keep the data aligned for floats.
    writeSafeTensors(file,
                     R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
                     R"("b":{"dtype":"F16","shape":[2],"data_offsets":[24,28]},)"
                     R"("c":{"dtype":"F32","shape":[2,2],"data_offsets":[24,28]}})"
                     "        ",
                     {1, 2, 3, 4, 5, 6, 7});
    auto opened = SafeTensors::open(file);
    // open gives either the tensors or a text that says why not. The text is fetched only when the
    // assertion fails, which is just when the variant holds it; at any other time std::get would
    // throw.
    ASSERT_TRUE(std::holds_alternative<SafeTensors>(opened)) << std::get<std::string>(opened);
    const auto& tensors = std::get<SafeTensors>(opened);
    // Offsets count from the end of the header. The 24 bytes of a are six floats for its shape of
    // 2 by 3, while b and c both point at the four bytes of the seventh float.
    const auto a = tensors.find("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(std::vector(a->data, a->data + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // A tensor that cannot be served does not spoil the file: open succeeded, and only find
    // refuses it. The shape of c would need 16 bytes where its offsets give 4.
    EXPECT_FALSE(tensors.find("b")) << "not 32-bit floats";
    EXPECT_FALSE(tensors.find("c")) << "the shape does not fit its bytes";
    EXPECT_FALSE(tensors.find("missing"));

    struct Case {
        const char* what;
        std::string header;
        std::optional<std::uint64_t> statedLength;
    };
    // Unlike the entries b and c above, these faults make open refuse the whole file. The data is
    // two floats, eight bytes, so offsets up to 256 run past its end. In the last case the three
    // dimensions multiply to about 2 to the power of 93, which does not fit in 64 bits; a plain
    // product would overflow and could look small enough.
    for (const auto& c : std::initializer_list<Case>{
             {"a header longer than the file", R"({})", 1 << 20},
             {"a header that is no JSON", R"({"a":)", std::nullopt},
             {"data beyond the file", R"({"a":{"dtype":"F32","shape":[64],"data_offsets":[0,256]}})", std::nullopt},
             {"offsets the wrong way round", R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[4,0]}})", std::nullopt},
             {"a negative dimension", R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", std::nullopt},
             {"more elements than the file has bytes",
              R"({"a":{"dtype":"F32","shape":[2147483647,2147483647,2147483647],"data_offsets":[0,4]}})",
              std::nullopt},
         }) {
        writeSafeTensors(file, c.header, {1, 2}, c.statedLength);
        EXPECT_TRUE(std::holds_alternative<std::string>(SafeTensors::open(file))) << c.what;
    }
    EXPECT_TRUE(std::holds_alternative<std::string>(SafeTensors::open(folder.path() / "missing")));
    EXPECT_TRUE(std::holds_alternative<std::string>(SafeTensors::open(folder.path()))) << "a folder";
}

TEST(Vocabulary, TokensBecomeTheBytesTheyStandFor)
{
    // Byte-level BPE: "Ġ" is the space, "Ã" "©" the two bytes of "é", "Ċ" a
    // line feed; the ids from 50 on are special.
    const auto words = Vocabulary::fromTokens({{"ĠThe", 0},
                                               {"Ġcaf", 1},
                                               {"Ã©", 2},
                                               {".", 3},
                                               {"Ċ", 4},
                                               {"ĠÃ", 5},
                                               {"Ġ", 6},
                                               {"âĢĻ", 7},
                                               {"<|endoftext|>", 50},
                                               {"<|de|>", 51}});
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    // The 50 passed to text is the first special id, and ids from there on give no text: of 51, 0,
    // 50 only the word of 0 is left. In the pair 0, 5 the last token is a space and the byte C3,
    // the first half of a character; the space stays and the byte goes.
    for (const auto& c : std::initializer_list<Case>{
             {{0, 1, 2, 3}, " The café."},
             {{51, 0, 50}, " The"},
             {{4}, "\n"},
             {{7}, "’"},
             {{0, 5}, " The "}, // a character cut at the end of a partial is left out
             {{0, 999}, " The"},
             {{}, ""},
         })
        EXPECT_EQ(words.text(c.ids, 50), c.text);
    EXPECT_EQ(words.id("<|de|>"), 51);
    EXPECT_EQ(words.id("<|xx|>"), std::nullopt);
}

TEST(RepeatedTail, ALoopIsCutAfterItsFirstTimeAndSpeechThatRepeatsALittleIsKept)
{
    const std::vector<int> sentence{10, 11, 12, 13, 14, 15, 16, 17, 18}; // nine tokens
    // The lead-in is taken by value and grows into the result. It shows that a loop is found at
    // the end even when other tokens come before it.
    const auto times = [](const std::vector<int>& phrase, int count, std::vector<int> before = {}) {
        for (int i = 0; i < count; ++i)
            before.insert(before.end(), phrase.begin(), phrase.end());
        return before;
    };
    struct Case {
        const char* what;
        std::vector<int> tokens;
        // How many tokens to take off the end, so that the phrase stays once: 5, 6, 7 three times
        // is nine tokens, of which six go.
        std::size_t cut;
    };
    // The shorter the phrase, the more often it must come before it counts as a loop. Nine tokens
    // are cut at the second time, three tokens at the third but not the second, and a single token
    // at the fifth but not the fourth.
    for (const auto& c : std::initializer_list<Case>{
             {"a sentence twice", times(sentence, 2, {1, 2}), 9},
             {"a short phrase three times", times({5, 6, 7}, 3), 6},
             {"a short phrase twice", times({5, 6, 7}, 2, {1}), 0},
             {"a word five times", times({4}, 5), 4},
             {"a word four times (\"very, very, very, very\")", times({4}, 4), 0},
             {"two words five times", times({4, 9}, 5), 8},
             {"nothing repeated", {1, 2, 3, 4, 5, 6}, 0},
             {"no tokens", {}, 0},
         })
        EXPECT_EQ(repeatedTail(c.tokens), c.cut) << c.what;
}

TEST(WhisperLanguage, ALocaleNamesWhispersCodeForItsLanguage)
{
    // The language is what stands before the first hyphen, underscore or dot, in lower case, and
    // may have three letters, as haw does. Whisper's code for Norwegian is no, so nb has to be
    // translated. C and POSIX name no language and give English.
    for (const auto& [locale, language] : std::initializer_list<std::pair<const char*, const char*>>{
             {"de-DE", "de"},
             {"de_AT.UTF-8", "de"},
             {"EN-gb", "en"},
             {"fr_FR.UTF-8@euro", "fr"},
             {"nb-NO", "no"},
             {"pt", "pt"},
             {"C", "en"},
             {"POSIX", "en"},
             {"haw-US", "haw"},
         })
        EXPECT_EQ(whisperLanguage(locale), language) << locale;
}

// A dictation on a stand-in of the model that records what it was asked to
// recognise and answers a text of its choosing.
class DictationTest : public ::testing::Test {
protected:
    // Holds copies, as the spans handed to the recogniser need not stay valid after the call. The
    // number of samples is enough to tell how much audio was decoded.
    struct Call {
        std::size_t samples;
        std::vector<int> prefix;
    };

    // The recogniser reaches calls and answer through this, and only when audio is recognised, so
    // they may be declared after it. Since answer is looked up at each call, a test can replace it
    // at any time.
    Dictation dictation{[this](std::span<const float> audio, std::span<const int> prefix) {
        calls.push_back({audio.size(), {prefix.begin(), prefix.end()}});
        return answer(audio);
    }};
    std::vector<Call> calls;
    // The text begins with a space, as the words of Whisper's tokens do; the results compared
    // below no longer have it in front.
    std::function<Transcription(std::span<const float>)> answer = [](std::span<const float>) {
        return Transcription{.tokens = {1, 2}, .text = " words"};
    };
    // Holds what hear returned, in order. The text from finish is not added here.
    std::vector<std::string> texts;

    static constexpr int rate = 16000;

    // Feeds audio in buffers of the tap's size, as the microphone does.
    void feed(const std::vector<std::int16_t>& audio)
    {
        for (std::size_t at = 0; at < audio.size(); at += 1024) {
            // The last buffer may be shorter: half a second is 8000 samples, seven full buffers
            // and one of 832.
            const auto end = std::min(audio.size(), at + 1024);
            if (auto text = dictation.hear(std::span(audio).subspan(at, end - at)))
                texts.push_back(*text);
        }
    }
    // A loud, voice-like sound that varies as speech does.
    static std::vector<std::int16_t> speech(double seconds)
    {
        std::vector<std::int16_t> audio(static_cast<std::size_t>(seconds * rate));
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            // The loudness swings between 0.2 and 1.0 of the peak four times a second. A sound of
            // even loudness would be closer to the steady noise that must not be recognised.
            const double syllables = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t);
            audio[i] = static_cast<std::int16_t>(8000 * syllables * std::sin(2 * std::numbers::pi * 180 * t));
        }
        return audio;
    }
    static std::vector<std::int16_t> silence(double seconds, std::int16_t level = 0)
    {
        std::vector<std::int16_t> audio(static_cast<std::size_t>(seconds * rate));
        // The fixed seed gives the same noise in every run, so a failure can be repeated.
        std::mt19937 noise(7);
        std::uniform_int_distribution<int> sample(-level, level);
        for (auto& s : audio)
            s = static_cast<std::int16_t>(level ? sample(noise) : 0);
        return audio;
    }
};

TEST_F(DictationTest, SilenceAndSteadyNoiseAreNeverRecognised)
{
    for (const std::int16_t level : {0, 30, 3000}) { // a quiet room, a loud fan
        // Each level has a dictation of its own, so nothing carries over from the quiet room to
        // the loud fan. Its recogniser fails the test when called at all: silence has to be told
        // from speech before the model is asked.
        Dictation quiet([&](std::span<const float>, std::span<const int>) {
            ADD_FAILURE() << "recognised at level " << level;
            return Transcription{};
        });
        const auto audio = silence(10, level);
        for (std::size_t at = 0; at < audio.size(); at += 1024)
            EXPECT_EQ(quiet.hear(std::span(audio).subspan(at, std::min<std::size_t>(1024, audio.size() - at))),
                      std::nullopt);
        EXPECT_EQ(quiet.finish(), "");
    }
}

TEST_F(DictationTest, AnUtteranceSettlesAtThePauseAndIsNotDecodedAgain)
{
    int utterance = 0;
    answer = [&](std::span<const float>) {
        return Transcription{.tokens = {utterance}, .text = utterance == 0 ? " First one." : " Second one."};
    };
    feed(silence(0.5));
    feed(speech(3));
    // One second of silence is pause enough to settle the utterance.
    feed(silence(1));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(texts.back(), "First one.");
    const auto callsForFirst = calls.size();

    ++utterance;
    feed(speech(3));
    ASSERT_GT(calls.size(), callsForFirst);
    // Every call after the first settled holds the second utterance alone:
    // its lead-in and the pause at most, never the first one's audio.
    for (std::size_t i = callsForFirst; i < calls.size(); ++i)
        EXPECT_LE(calls[i].samples, static_cast<std::size_t>(4.0 * rate)) << "call " << i;
    // No pause has followed the second utterance yet, so this is a partial: the settled text with
    // the latest attempt put after it.
    EXPECT_EQ(texts.back(), "First one. Second one.");
    EXPECT_EQ(dictation.finish(), "First one. Second one.");
}

TEST_F(DictationTest, PartialsComeWhileSomeoneSpeaksAndBuildOnWhatTheyAgreedOn)
{
    int call = 0;
    // Each attempt hears one more token; the first ones stay the same.
    answer = [&](std::span<const float>) {
        // The first attempt hears the token 100, the second 100 and 101, and so on, so each is the
        // beginning of the next.
        ++call;
        Transcription heard{.text = " partial " + std::to_string(call)};
        for (int i = 0; i < call; ++i)
            heard.tokens.push_back(100 + i);
        return heard;
    };
    feed(speech(6.2));
    // The first half a second into the speech, then one a second.
    EXPECT_GE(calls.size(), 6u);
    // In 6.2 seconds the attempts fall at about 0.5, 1.5 and so on up to 5.5, which makes six. The
    // limits leave room for one more, as the exact moments depend on the buffers and on where
    // speech is first heard.
    EXPECT_LE(calls.size(), 7u);
    ASSERT_EQ(texts.size(), calls.size()) << "every attempt that heard speech is a result";
    EXPECT_EQ(texts.back(), "partial " + std::to_string(call));
    EXPECT_TRUE(calls.front().prefix.empty());
    // The third attempt starts from what the first two agreed on.
    EXPECT_EQ(calls[2].prefix, (std::vector<int>{100}));
    // The second and third attempts have 100 and 101 in common; 102 was heard only once so far and
    // is not yet relied on.
    EXPECT_EQ(calls[3].prefix, (std::vector<int>{100, 101}));
}

TEST_F(DictationTest, EveryAttemptThatHearsSpeechIsAResultEvenWithTheSameText)
{
    // A session ends at a silence after its last result, so one who speaks
    // on keeps getting results.
    feed(speech(4.2));
    EXPECT_GE(texts.size(), 4u);
    for (const auto& text : texts)
        EXPECT_EQ(text, "words");
}

TEST_F(DictationTest, WhatTheModelTakesForNoSpeechGivesNoWords)
{
    struct Case {
        float noSpeech;
        float logProbability;
        bool kept;
    };
    // A very high probability of no speech is enough to drop the words, however sure the model is
    // of them. A fairly high one drops them only together with a low log probability: 0.7 goes
    // with -1.5 but stays with -0.3. A low log probability alone, as with 0.4, drops nothing.
    for (const auto& c : std::initializer_list<Case>{
             {0.95f, -0.2f, false},
             {0.7f, -1.5f, false},
             {0.7f, -0.3f, true},
             {0.4f, -1.5f, true},
         }) {
        Dictation one([&](std::span<const float>, std::span<const int>) {
            return Transcription{.tokens = {1}, .text = " Thank you.", .noSpeechProbability = c.noSpeech,
                                 .averageLogProbability = c.logProbability};
        });
        const auto audio = speech(2);
        // The two seconds go in as a single buffer, so hear is not bound to the tap's size. Its
        // own result is left aside; only the final text counts here.
        one.hear(audio);
        EXPECT_EQ(one.finish(), c.kept ? "Thank you." : "") << c.noSpeech << " " << c.logProbability;
    }
}

TEST_F(DictationTest, ALongUtteranceIsCutBeforeTheModelsWindowAndKeepsItsText)
{
    int utterance = 0;
    answer = [&](std::span<const float> audio) {
        // The check sits inside the recogniser, so it holds for partial attempts as well as for
        // settled stretches.
        EXPECT_LE(audio.size(), static_cast<std::size_t>(30 * rate)) << "more than the model's window";
        return Transcription{.tokens = {utterance}, .text = " part " + std::to_string(utterance)};
    };
    // No silence is fed between the parts, so 84 seconds come as one utterance and its length has
    // to bring about the cuts. Two parts make 56 seconds, far more than the window of 30 seconds
    // or 480000 samples.
    for (int part = 0; part < 3; ++part) {
        utterance = part;
        feed(speech(28));
    }
    EXPECT_EQ(dictation.finish(), "part 0 part 1 part 2");
}

} // namespace
} // namespace halvorn::whisper
