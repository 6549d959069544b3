// The speech path on the real backends: GStreamer for the audio, pocketsphinx
// with the system's model for the recognition, the GLib main loop as the
// main queue.

#include "platform/Threads.h"
#include "platform/gtk/speech/DesktopSpeech.h"
#include "platform/gtk/speech/GstAudioEngine.h"
#include "shell/device/DeviceBridge.h"
#include "tests/support/FakeWebView.h"
#include "tests/support/IdleLocation.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <iostream>

namespace halvorn {
namespace {

namespace fs = std::filesystem;
using gtk::DesktopSpeech;
using gtk::GstAudioEngine;
using platform::json::Object;
using testing::PageLog;

// The sentence the tests dictate, with a pause after it so that the
// recogniser hears the speaker stop.
constexpr auto sentence = "hello world <break time='1500ms'/>";

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        auto pattern = (fs::temp_directory_path() / "halvorn-speech-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs the main loop until `done`, or fails after a generous while so that
// a fault shows as a failure rather than a hang.
void runUntil(const std::function<bool()>& done)
{
    bool gaveUp = false;
    const auto guard = g_timeout_add_seconds(
        60, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &gaveUp);
    while (!done() && !gaveUp)
        g_main_context_iteration(nullptr, TRUE);
    if (!gaveUp)
        g_source_remove(guard);
    ASSERT_FALSE(gaveUp) << "gave up waiting";
}

// Runs whatever the main loop already has to do.
void settle()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// A WAV of the sentence spoken by espeak-ng, or nothing when it is missing.
std::optional<fs::path> speak(const fs::path& folder)
{
    const auto file = folder / "dictation.wav";
    const std::string path = file.string();
    const char* argv[] = {"espeak-ng", "-v", "en-us+m3", "-s", "140", "-m", "-w", path.c_str(), sentence, nullptr};
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    return file;
}

std::string fileSource(const fs::path& file)
{
    return "filesrc location=\"" + file.string() + "\" ! wavparse";
}

bool hasSystemModel()
{
    return !gtk::findSpeechModels(gtk::systemSpeechModels()).empty();
}

class SpeechOnThisMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasSystemModel())
            GTEST_SKIP() << "no pocketsphinx model in " << gtk::systemSpeechModels();
        recording = speak(folder.path());
        if (!recording)
            GTEST_SKIP() << "espeak-ng is not installed";
    }

    TemporaryFolder folder;
    std::optional<fs::path> recording;
    platform::GlibMainQueue main;
};

// The first `seconds` of a recording as the tap receives them.
std::vector<platform::AudioBuffer> capture(const fs::path& file, double seconds)
{
    GstAudioEngine engine(fileSource(file), gtk::decodingSampleRate);
    std::mutex mutex;
    std::vector<platform::AudioBuffer> buffers;
    std::size_t frames = 0;
    const auto wanted = static_cast<std::size_t>(seconds * gtk::decodingSampleRate);
    engine.installTap(1024, [&](platform::AudioBuffer buffer) {
        std::lock_guard lock(mutex);
        if (frames >= wanted)
            return;
        frames += buffer.samples.size();
        buffers.push_back(std::move(buffer));
    });
    engine.prepare();
    EXPECT_EQ(engine.start(), std::nullopt);
    runUntil([&] {
        std::lock_guard lock(mutex);
        return frames >= wanted;
    });
    engine.removeTap();
    engine.stop();
    return buffers;
}

TEST_F(SpeechOnThisMachine, DictationFromAFileReachesThePageAndEndsWhenTheSpeakerStops)
{
    PageLog page;
    const auto web = std::make_shared<testing::FakeWebView>(page);
    DesktopSpeech speech(main, gtk::systemSpeechModels(), "en_US.UTF-8");
    testing::IdleGeocoder geocoder;
    testing::UtcTimeZone timeZones;
    const auto bridge = std::make_shared<DeviceBridge>(DeviceServices{
        main, speech, std::make_unique<GstAudioEngine>(fileSource(*recording), gtk::decodingSampleRate),
        std::make_unique<testing::IdleLocationManager>(), geocoder, timeZones});
    bridge->setWeb(web);

    platform::Reply reply({
        .resolve = [&](platform::json::Value value) { page.push_back("resolve " + *platform::json::serialize(value)); },
        .reject = [&](std::string error) { page.push_back("reject " + error); },
    });
    ASSERT_TRUE(bridge->handle(Object{{"op", "speech-start"}, {"lang", "en-US"}}, reply));
    runUntil([&] { return !page.empty() && page.back() == R"(event {"type":"speech-end"})"; });

    ASSERT_GE(page.size(), 3u);
    EXPECT_EQ(page.front(), R"(resolve {"onDevice":true})");
    std::optional<std::string> finalText;
    for (std::size_t i = 1; i + 1 < page.size(); ++i) {
        const auto event = platform::json::parse(page[i].substr(std::string_view("event ").size()));
        ASSERT_TRUE(event && event->is<Object>()) << page[i];
        const auto& fields = *event->as<Object>();
        EXPECT_EQ(fields.at("type"), platform::json::Value("speech"));
        const auto& text = *fields.at("text").as<std::string>();
        EXPECT_FALSE(text.empty());
        if (fields.at("final") == platform::json::Value(true))
            finalText = text;
    }
    ASSERT_TRUE(finalText) << "no final result";
    std::cout << "Recognised: \"" << *finalText << "\"\n";
}

TEST_F(SpeechOnThisMachine, RecognitionEndsWithAFinalResultWhenTheAudioEnds)
{
    // Speech without the pause after it: only the end of the audio can end
    // the recognition.
    auto buffers = capture(*recording, 0.8);
    DesktopSpeech speech(main, gtk::systemSpeechModels(), "en_US.UTF-8");
    const auto recognizer = speech.recognizer("en");
    ASSERT_TRUE(recognizer);

    std::vector<std::pair<std::optional<platform::SpeechResult>, std::optional<std::string>>> delivered;
    auto request = std::make_shared<platform::SpeechRequest>();
    request->setShouldReportPartialResults(true);
    const auto task = recognizer->recognitionTask(request, [&](auto result, auto error) {
        delivered.emplace_back(std::move(result), std::move(error));
    });
    for (auto& buffer : buffers)
        request->append(std::move(buffer));
    task->finish();
    runUntil([&] { return !delivered.empty() && (delivered.back().second || delivered.back().first->isFinal); });

    for (const auto& [result, error] : delivered)
        EXPECT_FALSE(error) << *error;
    EXPECT_TRUE(delivered.back().first->isFinal);
    EXPECT_FALSE(delivered.back().first->text.empty());
}

TEST_F(SpeechOnThisMachine, ADestroyedTaskDeliversNothingMore)
{
    auto buffers = capture(*recording, 0.8);
    DesktopSpeech speech(main, gtk::systemSpeechModels(), "en_US.UTF-8");
    auto request = std::make_shared<platform::SpeechRequest>();
    request->setShouldReportPartialResults(true);
    std::atomic<int> delivered = 0;
    auto task = speech.defaultRecognizer()->recognitionTask(request, [&](auto, auto) { ++delivered; });
    for (auto& buffer : buffers)
        request->append(std::move(buffer));
    runUntil([&] { return delivered > 0; });

    task.reset();
    const int beforeDestruction = delivered;
    settle();
    EXPECT_EQ(delivered, beforeDestruction);
}

TEST(SpeechModels, ALocaleTakesTheModelOfItsLanguage)
{
    TemporaryFolder folder;
    for (const std::string name : {"en-us", "de-de"}) {
        const auto model = folder.path() / name;
        fs::create_directories(model / name);
        std::ofstream(model / (name + ".lm.bin"));
        std::ofstream(model / ("cmudict-" + name + ".dict"));
    }
    fs::create_directories(folder.path() / "fr-fr" / "fr-fr"); // no language model nor dictionary
    const auto models = gtk::findSpeechModels(folder.path());
    ASSERT_EQ(models.size(), 2u);

    struct Case {
        const char* locale;
        const char* model;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"en-US", "en-us"},
             {"en", "en-us"},
             {"en_GB.UTF-8", "en-us"},
             {"de_AT", "de-de"},
             {"fr-FR", nullptr},
             {"xx-made-up", nullptr},
             {"C", nullptr},
             {"", nullptr},
         }) {
        const auto model = gtk::modelForLocale(models, c.locale);
        EXPECT_EQ(model ? std::optional(model->name) : std::nullopt,
                  c.model ? std::optional<std::string>(c.model) : std::nullopt)
            << c.locale;
    }

    platform::GlibMainQueue main;
    DesktopSpeech french(main, folder.path(), "fr_FR.UTF-8");
    EXPECT_FALSE(french.recognizer(""));
    EXPECT_TRUE(french.recognizer("de"));
    EXPECT_TRUE(french.defaultRecognizer()) << "any installed model serves when the user's language has none";
}

TEST(SpeechModels, NoModelFolderMeansNoRecognizer)
{
    TemporaryFolder folder;
    platform::GlibMainQueue main;
    DesktopSpeech speech(main, folder.path() / "missing", "en_US.UTF-8");
    EXPECT_FALSE(speech.recognizer("en-US"));
    EXPECT_FALSE(speech.recognizer(""));
    EXPECT_FALSE(speech.defaultRecognizer());
}

TEST(GstAudioEngine, DeliversTheSourceInBuffersOfTheTapsSize)
{
    GstAudioEngine engine("audiotestsrc num-buffers=20 samplesperbuffer=700 ! audio/x-raw,rate=16000,channels=1",
                          gtk::decodingSampleRate);
    EXPECT_EQ(engine.inputSampleRate(), gtk::decodingSampleRate);
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    std::size_t frames = 0;
    engine.installTap(1024, [&](platform::AudioBuffer buffer) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(buffer.sampleRate, gtk::decodingSampleRate);
        sizes.push_back(buffer.samples.size());
        frames += buffer.samples.size();
    });
    engine.prepare();
    ASSERT_EQ(engine.start(), std::nullopt);
    EXPECT_TRUE(engine.isRunning());
    runUntil([&] {
        std::lock_guard lock(mutex);
        return frames == 20 * 700;
    });
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    // Whole buffers, then what was left when the stream ended.
    const std::vector<std::size_t> whole(13, 1024);
    EXPECT_EQ(std::vector(sizes.begin(), sizes.end() - 1), whole);
    EXPECT_EQ(sizes.back(), 20u * 700 - 13 * 1024);
}

TEST(GstAudioEngine, ASourceThatGivesNoAudioFailsToStart)
{
    TemporaryFolder folder;
    // No sound server to reach: autoaudiosrc finds no input.
    const auto nowhere = "unix:" + (folder.path() / "no-server").string();
    setenv("PULSE_SERVER", nowhere.c_str(), 1);
    setenv("PIPEWIRE_REMOTE", (folder.path() / "no-server").c_str(), 1);

    struct Case {
        std::string source;
        bool builds;
    };
    for (const auto& c : {
             Case{fileSource(folder.path() / "missing.wav"), true},
             Case{"nosuchsource", false},
             Case{"autoaudiosrc", true},
         }) {
        SCOPED_TRACE(c.source);
        GstAudioEngine engine(c.source, gtk::decodingSampleRate);
        EXPECT_EQ(engine.inputSampleRate() > 0, c.builds);
        engine.installTap(1024, [](platform::AudioBuffer) {});
        engine.prepare();
        EXPECT_TRUE(engine.start());
        EXPECT_FALSE(engine.isRunning());
    }
    unsetenv("PULSE_SERVER");
    unsetenv("PIPEWIRE_REMOTE");
}

} // namespace
} // namespace halvorn
