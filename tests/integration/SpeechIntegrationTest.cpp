// The speech path on the real backends: GStreamer for the audio, pocketsphinx
// with the system's model for the recognition, the GLib main loop as the
// main queue.

#include "platform/Threads.h"
#include "platform/glib/GlibHandles.h"
#include "platform/gstreamer/GstAudioEngine.h"
#include "platform/pocketsphinx/DesktopSpeech.h"
#include "shell/device/DeviceBridge.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/PageRecorder.h"
#include "tests/support/SpeechAudio.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace halvorn {
namespace {

namespace fs = std::filesystem;
using pocketsphinx::DesktopSpeech;
using gstreamer::GstAudioEngine;
using platform::json::Object;
using testing::PageLog;
using testing::TemporaryFolder;
using testing::capture;
using testing::fileSource;
using testing::runUntil;
using testing::settle;

// The sentence the tests dictate: two halves with a pause between them that
// the recogniser's speech detector hears as the end of an utterance.
constexpr auto sentence = "The weather is nice today. <break time='1500ms'/> See you next week.";
// A word the recogniser makes out in each half.
constexpr std::array halves{"today", "week"};

// A WAV of the sentence spoken by espeak-ng, or nothing when it is missing.
std::optional<fs::path> speak(const fs::path& folder)
{
    return testing::speak(folder / "dictation.wav", "en-us+klatt", sentence);
}

bool hasSystemModel()
{
    return !pocketsphinx::findSpeechModels(pocketsphinx::systemSpeechModels()).empty();
}

// The main loop as the main queue, with timers that never fire: a speech
// session on it ends only through its recogniser.
class UntimedMainQueue final : public platform::MainQueue {
public:
    void post(platform::Task task) override { loop_.post(std::move(task)); }
    std::unique_ptr<platform::Timer> schedule(double, platform::Task) override
    {
        // The caller gets a real timer object to hold, but its task is dropped and so never runs.
        return std::make_unique<platform::Timer>();
    }
    void postAfter(double, platform::Task) override {}
    double now() const override { return loop_.now(); }

private:
    platform::GlibMainQueue loop_;
};

// The main loop as the main queue, with its timers held until release():
// one made before then starts counting at the release, one made after at
// once. A loaded machine may take the recogniser longer than the session's
// wait for speech to deliver its first result; held, that wait cannot end a
// dictation before the test has heard what it says.
class HeldTimersMainQueue final : public platform::MainQueue {
public:
    void post(platform::Task task) override { loop_.post(std::move(task)); }
    std::unique_ptr<platform::Timer> schedule(double seconds, platform::Task task) override
    {
        if (released_)
            return loop_.schedule(seconds, std::move(task));
        return std::make_unique<HeldTimer>(*this, seconds, std::move(task));
    }
    void postAfter(double seconds, platform::Task task) override { loop_.postAfter(seconds, std::move(task)); }
    double now() const override { return loop_.now(); }

    void release()
    {
        released_ = true;
        for (auto* timer : std::exchange(held_, {}))
            timer->counting = loop_.schedule(timer->seconds, std::move(timer->task));
    }

private:
    struct HeldTimer final : platform::Timer {
        HeldTimer(HeldTimersMainQueue& queue, double seconds, platform::Task task)
            : queue(queue), seconds(seconds), task(std::move(task))
        {
            queue.held_.push_back(this);
        }
        ~HeldTimer() override { std::erase(queue.held_, this); }

        HeldTimersMainQueue& queue;
        const double seconds;
        platform::Task task;
        std::unique_ptr<platform::Timer> counting;
    };

    platform::GlibMainQueue loop_;
    bool released_ = false;
    std::vector<HeldTimer*> held_;
};

// A dictation as the page saw it: listening began, then results came, each
// with the whole text heard so far, then the session ended.
struct Heard {
    std::string text; // the last result's
    bool endedWithFinal = false;
};

Heard expectDictation(const PageLog& page)
{
    // The shortest good log has three lines: the reply, one result and the end.
    EXPECT_GE(page.size(), 3u);
    if (page.size() < 3)
        return {};
    EXPECT_EQ(page.front(), R"(resolve {"onDevice":true})");
    EXPECT_EQ(page.back(), R"(event {"type":"speech-end"})");
    Heard heard;
    // Skips the first and last line, which were checked above, so each line in between has to be a
    // result.
    for (std::size_t i = 1; i + 1 < page.size(); ++i) {
        const auto event = platform::json::parse(page[i].substr(std::string_view("event ").size()));
        EXPECT_TRUE(event && event->is<Object>()) << page[i];
        if (!event || !event->is<Object>())
            return {};
        const auto& fields = *event->as<Object>();
        EXPECT_EQ(fields.at("type"), platform::json::Value("speech"));
        // Looks at the previous round's value before it is overwritten below, so a final result
        // passes only as the last one.
        EXPECT_FALSE(heard.endedWithFinal) << "a result after the final one";
        heard.text = *fields.at("text").as<std::string>();
        heard.endedWithFinal = fields.at("final") == platform::json::Value(true);
    }
    std::cout << "Recognised: \"" << heard.text << "\"\n";
    // Finding both words in the last text shows that what was heard before the pause is kept when
    // the second half is added.
    for (const auto* word : halves)
        EXPECT_NE(heard.text.find(word), std::string::npos) << "no \"" << word << "\" in \"" << heard.text << "\"";
    return heard;
}

// A device bridge on the real speech services, with `source` as its microphone.
struct Dictation {
    Dictation(platform::MainQueue& main, const std::string& source)
        : speech(main, pocketsphinx::systemSpeechModels(), "en_US.UTF-8"),
          bridge(std::make_shared<DeviceBridge>(DeviceServices{
              main, speech, std::make_unique<GstAudioEngine>(source, pocketsphinx::decodingSampleRate),
              std::make_unique<testing::AbsentLocation>(), geocoder, timeZones}))
    {
        bridge->setWeb(web);
    }

    void start()
    {
        // Both handlers write into this object's page, so it has to outlive a reply that is still
        // due. The reply need not have come when start() returns, which is why tests wait for the
        // page's first line.
        platform::Reply reply({
            .resolve =
                [this](platform::json::Value value) { page.push_back("resolve " + *platform::json::serialize(value)); },
            .reject = [this](std::string error) { page.push_back("reject " + error); },
        });
        ASSERT_TRUE(bridge->handle(Object{{"op", "speech-start"}, {"lang", "en-US"}}, reply));
    }
    // Looks at the last line only: anything logged after the end makes this false again.
    bool ended() const { return !page.empty() && page.back() == R"(event {"type":"speech-end"})"; }

    // Holds the replies written by start() and the events recorded by `web`, in the order they
    // came. The order of the members matters: `page` is needed to build `web`, and `speech`,
    // `geocoder` and `timeZones` to build `bridge`. On destruction this object's hold on the
    // bridge is the first to go.
    PageLog page;
    std::shared_ptr<testing::PageRecorder> web = std::make_shared<testing::PageRecorder>(page);
    DesktopSpeech speech;
    testing::AbsentGeocoder geocoder;
    testing::FixedTimeZone timeZones;
    std::shared_ptr<DeviceBridge> bridge;
};

class SpeechOnThisMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasSystemModel())
            GTEST_SKIP() << "no pocketsphinx model in " << pocketsphinx::systemSpeechModels();
        recording = speak(folder.path());
        if (!recording)
            GTEST_SKIP() << "espeak-ng is not installed";
    }

    TemporaryFolder folder;
    std::optional<fs::path> recording;
};

// Points the sound servers' clients at a socket that is not there, for as
// long as it lives.
class NoSoundServer {
public:
    explicit NoSoundServer(const fs::path& folder)
    {
        const auto nowhere = folder / "no-server";
        const auto noDevices = folder / "no-sound-devices.conf";
        std::ofstream{noDevices};
        setenv("PULSE_SERVER", ("unix:" + nowhere.string()).c_str(), 1);
        setenv("PIPEWIRE_REMOTE", nowhere.c_str(), 1);
        setenv("JACK_DEFAULT_SERVER", nowhere.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // ALSA with a configuration that names no device, for the sources
        // that go to ALSA themselves (alsasrc, OpenAL's).
        setenv("ALSA_CONFIG_PATH", noDevices.c_str(), 1);
    }
    NoSoundServer(const NoSoundServer&) = delete;
    NoSoundServer& operator=(const NoSoundServer&) = delete;
    ~NoSoundServer()
    {
        for (const char* name : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER",
                                 "ALSA_CONFIG_PATH"})
            unsetenv(name);
    }
};

// A PulseAudio daemon of the test's own whose only source, and so the
// default one, is a pipe the test writes audio into.
class PulseAudioDaemon {
public:
    explicit PulseAudioDaemon(const fs::path& folder) : socket_(folder / "native"), microphone_(folder / "microphone")
    {
        const auto home = "HOME=" + folder.string();
        const auto runtime = "XDG_RUNTIME_DIR=" + folder.string();
        const auto path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        const auto protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string();
        const auto source = "module-pipe-source source_name=dictation format=s16le channels=1 rate=" +
                            std::to_string(pocketsphinx::decodingSampleRate) + " file=" + microphone_.string();
        const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--log-level=error", "-L", protocol.c_str(), "-L", source.c_str(), nullptr};
        const char* envp[] = {home.c_str(), runtime.c_str(), path.c_str(), nullptr};
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), const_cast<char**>(envp),
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid_,
                           nullptr))
            return;
        // The daemon is ready once its socket is there; give it some seconds.
        for (int tries = 0; tries < 500 && !isRunning(); ++tries)
            g_usleep(G_USEC_PER_SEC / 100);
    }
    PulseAudioDaemon(const PulseAudioDaemon&) = delete;
    PulseAudioDaemon& operator=(const PulseAudioDaemon&) = delete;
    ~PulseAudioDaemon() { stop(); }

    void stop()
    {
        // Makes a second call harmless: a test may stop the daemon early, and the destructor calls
        // this again.
        if (pid_ == 0)
            return;
        kill(pid_, SIGTERM);
        // Returns once the daemon has exited, so callers can count on its being gone.
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
        pid_ = 0;
    }

    // Judges by the files the daemon creates, and by the pid so that files left behind after
    // stop() do not count. The constructor polls this up to 500 times, 10 ms apart, so for about
    // five seconds.
    bool isRunning() const { return pid_ != 0 && fs::exists(socket_) && fs::exists(microphone_); }
    std::string server() const { return "unix:" + socket_.string(); }
    const fs::path& microphone() const { return microphone_; }

private:
    fs::path socket_;
    fs::path microphone_;
    GPid pid_ = 0;
};

// Speaks into the daemon's pipe at the pace of a microphone: the recording,
// then silence until it is destroyed.
class Speaker {
public:
    Speaker(const fs::path& microphone, std::vector<platform::AudioBuffer> speech)
        : speaking_([microphone, speech = std::move(speech)](std::stop_token stop) {
              std::ofstream pipe(microphone, std::ios::binary);
              const std::vector<std::int16_t> silence(1024, 0);
              auto next = std::chrono::steady_clock::now();
              for (std::size_t i = 0; !stop.stop_requested() && pipe; ++i) {
                  const auto& samples = i < speech.size() ? speech[i].samples : silence;
                  pipe.write(reinterpret_cast<const char*>(samples.data()),
                             static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
                  pipe.flush();
                  next += std::chrono::microseconds(samples.size() * 1'000'000 / pocketsphinx::decodingSampleRate);
                  std::this_thread::sleep_until(next);
              }
          })
    {
    }

private:
    // Its destructor asks the thread to stop and joins it, so no more is written once the Speaker
    // is gone.
    std::jthread speaking_;
};

TEST_F(SpeechOnThisMachine, DictationGoesOnAcrossThePauseAndEndsWithTheAudio)
{
    // Without timers only the end of the audio, through the final result,
    // can end the session.
    UntimedMainQueue main;
    Dictation dictation(main, fileSource(*recording));
    dictation.start();
    runUntil([&] { return dictation.ended(); });
    EXPECT_TRUE(expectDictation(dictation.page).endedWithFinal);
}

// A PulseAudio daemon of the test's own as the desktop's sound server, with
// the recording ready to be spoken into it.
class SpeechThroughTheDesktop : public SpeechOnThisMachine {
protected:
    void SetUp() override
    {
        SpeechOnThisMachine::SetUp();
        // A skip in the base's SetUp returns only from that function, so it has to be asked for
        // here.
        if (IsSkipped())
            return;
        if (!platform::GUniquePtr<char>(g_find_program_in_path("pulseaudio")))
            GTEST_SKIP() << "PulseAudio is not installed";
        // Taken in the tap's own format, which is also the one the daemon's pipe expects.
        speech = capture(*recording);
        daemon.emplace(folder.path());
        ASSERT_TRUE(daemon->isRunning());
        // Sends PulseAudio clients in this process, including the source behind autoaudiosrc, to
        // the test's daemon.
        setenv("PULSE_SERVER", daemon->server().c_str(), 1);
    }
    // Runs after a skipped SetUp as well; unsetting a variable that is not set does nothing.
    void TearDown() override { unsetenv("PULSE_SERVER"); }

    std::vector<platform::AudioBuffer> speech;
    // Destroyed before the base's folder, so the daemon has stopped by the time its socket and
    // pipe are removed.
    std::optional<PulseAudioDaemon> daemon;
};

TEST_F(SpeechThroughTheDesktop, DictationThroughTheDefaultSourceEndsAfterTheSilence)
{
    HeldTimersMainQueue main;
    Dictation dictation(main, "autoaudiosrc");
    dictation.start();
    runUntil([&] { return !dictation.page.empty(); });
    {
        const Speaker speaker(daemon->microphone(), speech);
        // Once the second half is heard, the silence after it is timed.
        runUntil([&] {
            return dictation.ended() || std::ranges::any_of(dictation.page, [](const std::string& told) {
                       return told.find(halves.back()) != std::string::npos;
                   });
        });
        main.release();
        runUntil([&] { return dictation.ended(); });
    }
    // A microphone's audio does not end: the silence after the last result does.
    EXPECT_FALSE(expectDictation(dictation.page).endedWithFinal);
}

TEST_F(SpeechThroughTheDesktop, ALostSoundServerEndsTheSessionAtOnce)
{
    // Without timers the silence cannot end the session, which leaves the lost server as the only
    // cause.
    UntimedMainQueue main;
    Dictation dictation(main, "autoaudiosrc");
    dictation.start();
    runUntil([&] { return !dictation.page.empty(); });
    {
        const Speaker speaker(daemon->microphone(), speech);
        // A second line is the first event after the reply, so the session is at work when the
        // server goes.
        runUntil([&] { return dictation.page.size() > 1; });
    }
    // The speaker is already gone here. Writing to a pipe that has lost its reader raises SIGPIPE,
    // which by default ends the process.
    daemon->stop();
    runUntil([&] { return dictation.ended(); });
    // How much was recognised before the loss depends on timing, so only the first line and the
    // end are checked.
    EXPECT_EQ(dictation.page.front(), R"(resolve {"onDevice":true})");
}

TEST_F(SpeechOnThisMachine, RecognitionEndsWithAFinalResultWhenTheAudioEnds)
{
    // Speech without the pause after it: only the end of the audio can end
    // the recognition.
    platform::GlibMainQueue main;
    auto buffers = capture(*recording, 0.8);
    DesktopSpeech speech(main, pocketsphinx::systemSpeechModels(), "en_US.UTF-8");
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

TEST_F(SpeechOnThisMachine, ADestroyedTaskDeliversNothingMoreAndItsDecoderServesTheNext)
{
    platform::GlibMainQueue main;
    const auto buffers = capture(*recording, 0.8);
    DesktopSpeech speech(main, pocketsphinx::systemSpeechModels(), "en_US.UTF-8");
    const auto recognizer = speech.recognizer("");
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        auto request = std::make_shared<platform::SpeechRequest>();
        request->setShouldReportPartialResults(true);
        std::atomic<int> delivered = 0;
        auto task = recognizer->recognitionTask(request, [&](auto, auto) { ++delivered; });
        for (const auto& buffer : buffers)
            request->append(buffer);
        runUntil([&] { return delivered > 0; });

        // Destroyed in the middle of an utterance.
        task.reset();
        const int beforeDestruction = delivered;
        settle();
        EXPECT_EQ(delivered, beforeDestruction);
    }
}

TEST(SpeechModels, ALocaleTakesTheModelOfItsLanguageAndNoOther)
{
    TemporaryFolder folder;
    for (const std::string name : {"en-us", "de-de"}) {
        const auto model = folder.path() / name;
        fs::create_directories(model / name);
        std::ofstream(model / (name + ".lm.bin"));
        std::ofstream(model / ("cmudict-" + name + ".dict"));
    }
    fs::create_directories(folder.path() / "fr-fr" / "fr-fr"); // no language model nor dictionary
    const auto models = pocketsphinx::findSpeechModels(folder.path());
    ASSERT_EQ(models.size(), 2u);
    const auto modelName = [&](std::string_view locale) {
        const auto model = pocketsphinx::modelForLocale(models, locale);
        return model ? model->name : "none";
    };

    struct Case {
        const char* locale;
        const char* model;
    };
    // The language a page asks for.
    for (const auto& c : std::initializer_list<Case>{
             {"en-US", "en-us"},
             {"en", "en-us"},
             {"en-GB", "en-us"},
             {"EN_gb.UTF-8", "en-us"},
             {"de-DE", "de-de"},
             {"de_AT", "de-de"},
             {"fr-FR", "none"},
             {"xx-made-up", "none"},
             {"-us", "none"},
             {"C", "none"},
         })
        EXPECT_EQ(modelName(c.locale), c.model) << c.locale;
    // The user's locale setting, which "" stands for.
    for (const auto& c : std::initializer_list<Case>{
             {"en_US.UTF-8", "en-us"},
             {"de_CH.UTF-8@euro", "de-de"},
             {"fr_FR.UTF-8", "none"},
             {"C.UTF-8", "en-us"},
             {"POSIX", "en-us"},
             {"", "en-us"},
         })
        EXPECT_EQ(modelName(pocketsphinx::spokenLocale(c.locale)), c.model) << c.locale;

    platform::GlibMainQueue main;
    DesktopSpeech french(main, folder.path(), "fr_FR.UTF-8");
    EXPECT_FALSE(french.recognizer("")) << "French speech is not heard as another language";
    EXPECT_TRUE(french.recognizer("de"));
    EXPECT_TRUE(DesktopSpeech(main, folder.path(), "C.UTF-8").recognizer(""));
}

TEST(SpeechModels, NoModelFolderMeansNoRecognizer)
{
    TemporaryFolder folder;
    platform::GlibMainQueue main;
    DesktopSpeech speech(main, folder.path() / "missing", "en_US.UTF-8");
    // Both ways of asking are covered: by a named language and by the user's locale.
    EXPECT_FALSE(speech.recognizer("en-US"));
    EXPECT_FALSE(speech.recognizer(""));
}

TEST(SpeechModels, AModelThatCannotBeLoadedFailsEveryTaskAndIsNotTriedAgain)
{
    TemporaryFolder folder;
    // All the expected names are there, so the model is found and a recogniser is handed out. The
    // bad contents show only when a task needs the model.
    const auto model = folder.path() / "en-us";
    fs::create_directories(model / "en-us");
    std::ofstream(model / "en-us.lm.bin") << "not a language model";
    std::ofstream(model / "cmudict-en-us.dict") << "hello HH AH L OW\n";
    platform::GlibMainQueue main;
    DesktopSpeech speech(main, folder.path(), "en_US.UTF-8");
    const auto recognizer = speech.recognizer("en-US");
    ASSERT_TRUE(recognizer);
    for (int task = 0; task < 2; ++task) {
        SCOPED_TRACE(task);
        // New for each round, so the second task has to deliver an error of its own.
        std::optional<std::string> error;
        // Held until the round ends, since a destroyed task delivers nothing more.
        const auto running = recognizer->recognitionTask(std::make_shared<platform::SpeechRequest>(),
                                                         [&](auto, auto failure) { error = failure; });
        runUntil([&] { return error.has_value(); });
        EXPECT_EQ(error, "the speech model could not be loaded");
    }
}

TEST(GstAudioEngine, DeliversTheSourceInBuffersOfTheTapsSize)
{
    GstAudioEngine engine("audiotestsrc num-buffers=20 samplesperbuffer=700 ! audio/x-raw,rate=16000,channels=1",
                          pocketsphinx::decodingSampleRate);
    EXPECT_EQ(engine.inputSampleRate(), pocketsphinx::decodingSampleRate);
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    std::vector<std::optional<std::string>> ends;
    engine.installTap(
        1024,
        [&](platform::AudioBuffer buffer) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(ends.empty()) << "audio after the end";
            EXPECT_EQ(buffer.sampleRate, pocketsphinx::decodingSampleRate);
            sizes.push_back(buffer.samples.size());
        },
        [&](std::optional<std::string> failure) {
            std::lock_guard lock(mutex);
            ends.push_back(std::move(failure));
        });
    engine.prepare();
    ASSERT_EQ(testing::startAndWait(engine), std::nullopt);
    EXPECT_TRUE(engine.isRunning());
    runUntil([&] {
        std::lock_guard lock(mutex);
        return !ends.empty();
    });
    settle();
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    // Whole buffers, then what was left when the stream ended, then the end.
    const std::vector<std::size_t> whole(13, 1024);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(std::vector(sizes.begin(), sizes.end() - 1), whole);
    EXPECT_EQ(sizes.back(), 20u * 700 - 13 * 1024);
    EXPECT_EQ(ends, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST(GstAudioEngine, ASourceThatGivesNoAudioFailsToStart)
{
    TemporaryFolder folder;
    const NoSoundServer noServer(folder.path()); // so autoaudiosrc finds no input
    const auto notAudio = folder.path() / "not-audio.wav";
    std::ofstream(notAudio) << std::string(4096, 'x');

    struct Case {
        std::string source;
        bool builds;
    };
    for (const auto& c : {
             Case{fileSource(folder.path() / "missing.wav"), true},
             Case{"nosuchsource", false},
             Case{"autoaudiosrc", true},
             // Both fail only once asked to play, on their streaming thread:
             // a file that is no WAV, and a live input that fails at its
             // first buffer, as a device that cannot be opened does.
             Case{fileSource(notAudio), true},
             Case{"audiotestsrc is-live=true ! identity error-after=1", true},
         }) {
        SCOPED_TRACE(c.source);
        GstAudioEngine engine(c.source, pocketsphinx::decodingSampleRate);
        EXPECT_EQ(engine.inputSampleRate() > 0, c.builds);
        engine.installTap(1024, [](platform::AudioBuffer) {}, [](std::optional<std::string>) {});
        engine.prepare();
        EXPECT_TRUE(testing::startAndWait(engine));
        EXPECT_FALSE(engine.isRunning());
    }
}

TEST(GstAudioEngine, AStartIsAnsweredFromTheMainLoopWhichRunsOnMeanwhile)
{
    constexpr auto live = "audiotestsrc is-live=true ! audio/x-raw,rate=16000,channels=1";
    struct Case {
        std::string source;
        bool fails;
    };
    for (const auto& c : {
             Case{live, false},
             // A slow microphone: its first audio comes after the wait for it.
             Case{std::string(live) + " ! identity sleep-time=1500000", false},
             Case{std::string(live) + " ! identity error-after=1", true},
         }) {
        SCOPED_TRACE(c.source);
        GstAudioEngine engine(c.source, pocketsphinx::decodingSampleRate);
        engine.installTap(1024, [](platform::AudioBuffer) {}, [](std::optional<std::string>) {});
        engine.prepare();
        bool loopRan = false;
        int answers = 0;
        std::optional<std::optional<std::string>> answer;
        engine.start([&](std::optional<std::string> failure) {
            EXPECT_TRUE(loopRan) << "the main loop was held until the answer";
            ++answers;
            answer = std::move(failure);
        });
        EXPECT_FALSE(answer) << "answered from within start()";
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &loopRan, nullptr);
        runUntil([&] { return answer.has_value(); });
        EXPECT_EQ(answer->has_value(), c.fails);
        EXPECT_EQ(engine.isRunning(), !c.fails);
        engine.stop();
        settle();
        EXPECT_EQ(answers, 1);
    }
}

TEST(GstAudioEngine, AnInputThatFailsAfterItsFirstAudioHasStartedAndThenStops)
{
    GstAudioEngine engine(
        "audiotestsrc is-live=true samplesperbuffer=1600 ! audio/x-raw,rate=16000,channels=1 ! identity error-after=5",
        pocketsphinx::decodingSampleRate);
    std::atomic<std::size_t> buffers = 0;
    std::atomic<bool> ended = false;
    engine.installTap(
        1600, [&](platform::AudioBuffer) { ++buffers; }, [&](std::optional<std::string>) { ended = true; });
    engine.prepare();
    ASSERT_EQ(testing::startAndWait(engine), std::nullopt);
    EXPECT_TRUE(engine.isRunning());
    runUntil([&] { return ended && !engine.isRunning(); });
    EXPECT_EQ(buffers, 4u);
}

TEST(SpeechStart, WithoutAudioInputIsRefusedAndEndsNothing)
{
    TemporaryFolder folder;
    const NoSoundServer noServer(folder.path());
    platform::GlibMainQueue main;
    Dictation dictation(main, "autoaudiosrc");
    dictation.start();
    runUntil([&] { return !dictation.page.empty(); });
    // Lets a stray event arrive before the log is compared with a single line, since a refused
    // session must not report an end.
    settle();
    EXPECT_EQ(dictation.page, PageLog{"reject The microphone couldn't start. Try again."});
}

} // namespace
} // namespace halvorn
