// The Whisper engine on a real model, openai/whisper-tiny from the hub (the
// build's whisper-tiny fixture fetches it), on speech espeak-ng makes here.

#include "platform/Json.h"
#include "platform/SmallFile.h"
#include "platform/Threads.h"
#include "platform/pocketsphinx/DesktopSpeech.h"
#include "platform/whisper/LogMel.h"
#include "platform/whisper/WhisperFiles.h"
#include "platform/whisper/WhisperModel.h"
#include "platform/whisper/WhisperRecognizer.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/SpeechAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>

namespace halvorn::whisper {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using halvorn::testing::TemporaryFolder;

// The snapshot of the hub cache's main revision of whisper-tiny.
fs::path tinyModel()
{
    // The file refs/main holds the name of a folder under snapshots. Reading with >> stops at
    // whitespace, so a trailing newline does not end up in the path.
    const fs::path model = fs::path(HALVORN_TEST_HUB_CACHE) / "models--openai--whisper-tiny";
    std::string revision;
    std::ifstream(model / "refs" / "main") >> revision;
    return model / "snapshots" / revision;
}

// Lets the tests compare text without regard to case. Punctuation is kept, so full stops still
// have to match.
std::string lowered(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which the bytes of a non-ASCII letter would be where char is signed.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class WhisperTiny : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body. The members below are
        // already constructed by then, recognizers included.
        ASSERT_TRUE(holdsWhisperModel(tinyModel())) << "no whisper-tiny in " << tinyModel();
    }

    // The sentence spoken, as the microphone's tap delivers it.
    std::vector<platform::AudioBuffer> spoken(const char* voice, const char* text)
    {
        // A failure to make the speech comes back as an empty vector, since ASSERT macros need a
        // function returning void. Callers therefore assert that the audio is not empty before
        // using it.
        const auto file = halvorn::testing::speak(folder.path() / "speech.wav", voice, text);
        if (!file)
            return {};
        return halvorn::testing::capture(*file);
    }

    // Collects what the callback delivers. Partial results pile up without ending anything; an
    // error or a last result marked final does.
    struct Delivered {
        std::vector<platform::SpeechResult> results;
        std::optional<std::string> error;
        bool ended() const { return error || (!results.empty() && results.back().isFinal); }
    };
    // Runs one recognition of the audio to its end.
    Delivered recognise(platform::SpeechRecognizer& recognizer, std::vector<platform::AudioBuffer> audio)
    {
        Delivered delivered;
        auto request = std::make_shared<platform::SpeechRequest>();
        request->setShouldReportPartialResults(true);
        const auto task = recognizer.recognitionTask(request, [&](auto result, auto error) {
            // Checked before the new delivery is stored, so the final result or error itself
            // passes and only something arriving after it fails.
            EXPECT_FALSE(delivered.ended()) << "delivered after the end";
            if (result)
                delivered.results.push_back(*result);
            if (error)
                delivered.error = error;
        });
        // The whole recording is handed over at once, not at the pace of speech, and finish comes
        // only after the last buffer.
        for (auto& buffer : audio)
            request->append(std::move(buffer));
        task->finish();
        halvorn::testing::runUntil([&] { return delivered.ended(); }, 120);
        return delivered;
    }

    // Members are built in this order and destroyed in reverse, so the main queue exists before
    // recognizers takes it and outlives it.
    TemporaryFolder folder;
    platform::GlibMainQueue main;
    WhisperRecognizers recognizers{main, tinyModel()};
};

TEST_F(WhisperTiny, TheFrontEndsFiltersAreTheOnesTheModelWasTrainedWith)
{
    const auto text = platform::smallRegularFile(tinyModel() / "preprocessor_config.json", 1 << 20);
    ASSERT_TRUE(text);
    const auto settings = json::parse(*text);
    ASSERT_TRUE(settings && settings->is<json::Object>());
    const auto* rows = settings->as<json::Object>()->at("mel_filters").as<json::Array>();
    ASSERT_TRUE(rows);
    const LogMel frontEnd({});
    const auto& filters = frontEnd.filters();
    // Row and column counts are asserted before any element is read, which keeps the indexing
    // below within both tables.
    ASSERT_EQ(static_cast<int>(rows->size()), filters.rows);
    for (int bin = 0; bin < filters.rows; ++bin) {
        const auto& row = *(*rows)[bin].as<json::Array>();
        ASSERT_EQ(static_cast<int>(row.size()), filters.cols);
        for (int f = 0; f < filters.cols; ++f)
            ASSERT_NEAR(filters.row(bin)[f], *row[f].as<double>(), 1e-6) << "bin " << bin << ", frequency " << f;
    }
}

TEST_F(WhisperTiny, ADictationAcrossAPauseComesBackWordForWord)
{
    const auto recognizer = recognizers.recognizer("en-US");
    ASSERT_TRUE(recognizer);
    // The break tag puts a pause of 1.5 seconds between the sentences, giving the first one a
    // chance to settle before the second is heard.
    auto audio = spoken("en-us", "Please remind me to call the dentist tomorrow morning. <break time='1500ms'/> "
                                 "I need to move my appointment to next week.");
    ASSERT_FALSE(audio.empty()) << "espeak-ng is not installed";
    const auto delivered = recognise(*recognizer, std::move(audio));
    ASSERT_FALSE(delivered.error) << *delivered.error;
    // The last result has to carry the whole dictation, not just the sentence after the pause.
    const auto final = lowered(delivered.results.back().text);
    EXPECT_EQ(final, "please remind me to call the dentist tomorrow morning. i need to move my appointment to next week.");
    // Once the first sentence settled, every result begins with it.
    const auto firstSettled = std::ranges::find_if(delivered.results, [](const auto& result) {
        return lowered(result.text).starts_with("please remind me to call the dentist tomorrow morning.");
    });
    ASSERT_NE(firstSettled, delivered.results.end());
    for (auto later = firstSettled; later != delivered.results.end(); ++later)
        EXPECT_TRUE(lowered(later->text).starts_with("please remind me to call the dentist tomorrow morning."))
            << later->text;
}

TEST_F(WhisperTiny, TheRequestsLanguageIsTheLanguageHeard)
{
    const auto recognizer = recognizers.recognizer("de-DE");
    ASSERT_TRUE(recognizer);
    auto audio = spoken("de", "Ich habe heute keine Zeit.");
    ASSERT_FALSE(audio.empty()) << "espeak-ng is not installed";
    const auto delivered = recognise(*recognizer, std::move(audio));
    ASSERT_FALSE(delivered.error) << *delivered.error;
    const auto final = lowered(delivered.results.back().text);
    EXPECT_EQ(final, "ich habe heute keine zeit.");

    // An unsupported language is refused when the recognizer is asked for, before any audio is
    // involved, with or without a region in the tag.
    EXPECT_FALSE(recognizers.recognizer("xx-XX")) << "a language the model does not have";
    EXPECT_FALSE(recognizers.recognizer("tlh"));
}

TEST_F(WhisperTiny, SilenceAndNoiseGiveNoWords)
{
    const auto recognizer = recognizers.recognizer("en");
    ASSERT_TRUE(recognizer);
    // The fixed seed repeats the same noise on every run, so a failure can be reproduced.
    std::mt19937 random(11);
    // Level 0 draws only zeros, which is pure silence; 4000 is about an eighth of the 16-bit
    // range.
    for (const int level : {0, 300, 4000}) {
        SCOPED_TRACE(level);
        std::uniform_int_distribution<int> sample(-level, level);
        std::vector<platform::AudioBuffer> audio;
        // Integer division gives 96000 / 1024 = 93 buffers, or 95232 samples, just under six
        // seconds at 16 kHz.
        for (int buffer = 0; buffer < 16000 * 6 / 1024; ++buffer) {
            platform::AudioBuffer noise{.samples = std::vector<std::int16_t>(1024), .sampleRate = 16000};
            for (auto& s : noise.samples)
                s = static_cast<std::int16_t>(sample(random));
            audio.push_back(std::move(noise));
        }
        const auto delivered = recognise(*recognizer, std::move(audio));
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(delivered.results.empty()) << delivered.results.front().text;
        // An empty optional does not equal the text, so this also requires that an error was
        // delivered.
        EXPECT_EQ(delivered.error, "no speech was recognised");
    }
}

TEST_F(WhisperTiny, TheDesktopTakesWhisperOnlyWhileAModelIsConfigured)
{
    // The lambda below captures this by reference, so each assignment changes what the same speech
    // object is told the next time it asks.
    std::optional<fs::path> configured;
    pocketsphinx::DesktopSpeech speech(
        main, folder.path() / "no-pocketsphinx-models", "de_DE.UTF-8", [&] { return configured; },
        fs::path(HALVORN_TEST_WHISPER_MODULE));
    EXPECT_FALSE(speech.recognizer("")) << "neither Whisper nor pocketsphinx";
    configured = tinyModel();
    auto german = speech.recognizer("");
    ASSERT_TRUE(german) << "the user's locale, through the module";
    EXPECT_TRUE(german->isAvailable());
    EXPECT_FALSE(speech.recognizer("xx"));
    auto audio = spoken("de", "Guten Morgen.");
    ASSERT_FALSE(audio.empty());
    const auto delivered = recognise(*german, std::move(audio));
    ASSERT_FALSE(delivered.error) << *delivered.error;
    // Looks for one word only, so the greeting's punctuation and the rest of the wording may vary.
    EXPECT_NE(lowered(delivered.results.back().text).find("morgen"), std::string::npos);

    // Nothing in this test creates that path. The same object has just supplied a German
    // recognizer, so an earlier success must not carry over to the new setting.
    configured = folder.path() / "not-a-model";
    EXPECT_FALSE(speech.recognizer("de-DE")) << "an incomplete folder is no model";
}

} // namespace
} // namespace halvorn::whisper
