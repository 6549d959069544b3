// Measures dictation on this machine: how much CPU recognition takes per
// second of audio, how long the final result takes once the audio has ended,
// how much of the main thread a session uses per audio buffer, and how long
// the main loop stalls while a slow microphone starts.
//
// Needs espeak-ng and the system's pocketsphinx model.

#include "bench/SpeechBench.h"
#include "platform/Threads.h"
#include "platform/gstreamer/GstAudioEngine.h"
#include "platform/pocketsphinx/DesktopSpeech.h"
#include "shell/device/DeviceBridge.h"
#include "tests/support/FakePlatform.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace halvorn;
namespace fs = std::filesystem;
using bench::Clock;

using bench::processCpuSeconds;
using bench::runUntil;
using bench::secondsSince;

// Speech from espeak-ng, followed by a pause of `pauseMs`.
fs::path speak(const fs::path& folder, const std::string& name, const std::string& text, int pauseMs)
{
    const auto file = folder / (name + ".wav");
    const auto path = file.string();
    // The break puts silence at the end of the recording, and -m makes espeak-ng read it as markup
    // instead of speaking it. The text becomes part of that markup, so it must not hold characters
    // such as < or & that mean something there.
    const auto marked = text + " <break time='" + std::to_string(pauseMs) + "ms'/>";
    // The array holds bare pointers into path and marked, so both strings are named locals that
    // outlive the call. The null entry ends the list.
    const char* argv[] = {"espeak-ng", "-v", "en-us+m3", "-s", "140", "-m", "-w",
                          path.c_str(), marked.c_str(), nullptr};
    gint status = 0;
    // The call blocks until espeak-ng has exited, so the file is complete on return. A program
    // that cannot be launched and one that exits with an error are reported separately, hence the
    // two checks.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
        std::fprintf(stderr, "espeak-ng is needed\n");
        std::exit(1);
    }
    return file;
}

std::string fileSource(const fs::path& file)
{
    // The quotes keep a path with spaces in one piece when the pipeline text is parsed.
    return "filesrc location=\"" + file.string() + "\" ! wavparse";
}

// All of a recording as the tap receives it.
std::vector<platform::AudioBuffer> capture(const fs::path& file)
{
    gstreamer::GstAudioEngine engine(fileSource(file), pocketsphinx::decodingSampleRate);
    // The tap writes the buffers while the wait below reads them, so both take this lock.
    std::mutex mutex;
    std::vector<platform::AudioBuffer> buffers;
    engine.installTap(
        1024,
        [&](platform::AudioBuffer buffer) {
            std::lock_guard lock(mutex);
            buffers.push_back(std::move(buffer));
        },
        [](std::optional<std::string>) {});
    engine.prepare();
    engine.start([](std::optional<std::string>) {});
    // The last buffer is short: it is what was left at the end of the stream.
    runUntil([&] {
        // With 2500 samples the tap gets 1024, 1024 and 452, and the 452 ends the wait. The empty
        // check comes first because back() needs an element.
        std::lock_guard lock(mutex);
        return !buffers.empty() && buffers.back().samples.size() < 1024;
    });
    // Stopping comes before the return, which hands out the buffers without taking the lock.
    engine.stop();
    return buffers;
}

double audioSeconds(const std::vector<platform::AudioBuffer>& buffers)
{
    // Each sample counts as one frame, which holds for mono audio only. At 16000 samples a second,
    // 40000 samples make 2.5 s.
    std::size_t frames = 0;
    for (const auto& buffer : buffers)
        frames += buffer.samples.size();
    return double(frames) / pocketsphinx::decodingSampleRate;
}

struct Recognition {
    double cpuSeconds = 0;
    double latency = 0; // from the end of the audio to the final result
    // The final text, or the error in parentheses if recognition failed.
    std::string text;
};

// Recognises the buffers, fed at once or at the pace of a microphone.
Recognition recognise(platform::SpeechRecognizer& recognizer, const std::vector<platform::AudioBuffer>& buffers,
                      bool paced)
{
    auto request = std::make_shared<platform::SpeechRequest>();
    // Empty until the task ends. An error fills it too, otherwise a failed recognition would keep
    // the wait below going. It has no lock, so the callback has to run on the thread that waits.
    std::optional<std::string> finalText;
    const double cpuBefore = processCpuSeconds();
    auto task = recognizer.recognitionTask(request, [&](auto result, auto error) {
        // Results that are not final match neither branch and are dropped.
        if (error)
            finalText = "(" + *error + ")";
        else if (result->isFinal)
            finalText = result->text;
    });
    std::thread feeder([&] {
        const auto start = Clock::now();
        // Seconds of audio appended so far, which is also when the next buffer is due. Sleeping
        // until start plus this value, not for a fixed time, keeps delays from adding up: at 16000
        // Hz the third 1024-frame buffer is due 0.128 s after the start, however long the first
        // two took to append.
        double fed = 0;
        for (const auto& buffer : buffers) {
            if (paced)
                std::this_thread::sleep_until(start + std::chrono::duration<double>(fed));
            request->append(buffer);
            fed += double(buffer.samples.size()) / pocketsphinx::decodingSampleRate;
        }
    });
    // Every buffer must be in the request before it is finished. The calling thread blocks here,
    // so work posted to its main loop has to wait for runUntil.
    feeder.join();
    const auto audioEnded = Clock::now();
    task->finish();
    runUntil([&] { return finalText.has_value(); });
    // Braced values are evaluated from left to right, so the CPU time is read before the latency.
    // It covers feeding, recognising and waiting.
    return {processCpuSeconds() - cpuBefore, secondsSince(audioEnded), *finalText};
}

// A main queue that measures the turns it runs on the main thread.
class TimedMainQueue final : public platform::MainQueue {
public:
    void post(platform::Task task) override
    {
        // The task is wrapped so that its run time is added when the loop gets to it, not when it
        // is posted. The wrapper keeps a pointer to this queue, which must therefore outlive its
        // pending tasks.
        inner_.post([this, task = std::move(task)] { time(task); });
    }
    std::unique_ptr<platform::Timer> schedule(double seconds, platform::Task task) override
    {
        // The caller gets the inner queue's own timer, so holding or dropping it has the same
        // effect as without the wrapper.
        return inner_.schedule(seconds, [this, task = std::move(task)] { time(task); });
    }
    void postAfter(double seconds, platform::Task task) override
    {
        inner_.postAfter(seconds, [this, task = std::move(task)] { time(task); });
    }
    double now() const override { return inner_.now(); }
    // Total time spent inside tasks. Neither total has a lock, so they are to be read on the
    // thread that runs the tasks.
    double busySeconds = 0;
    double longestTurn = 0;

private:
    // Only the task itself is timed, so the loop's idle time between turns does not count.
    void time(const platform::Task& task)
    {
        const auto start = Clock::now();
        task();
        const double spent = secondsSince(start);
        busySeconds += spent;
        longestTurn = std::max(longestTurn, spent);
    }
    platform::GlibMainQueue inner_;
};

// An engine that counts the buffers its tap receives.
class CountingEngine final : public platform::AudioEngine {
public:
    explicit CountingEngine(std::unique_ptr<platform::AudioEngine> inner) : inner_(std::move(inner)) {}
    double inputSampleRate() override { return inner_->inputSampleRate(); }
    void installTap(std::size_t frames, Tap tap, InputEnded ended) override
    {
        // The wrapper counts each buffer and then moves it on to the real tap. It points to this
        // engine, which must stay alive while the tap is installed.
        inner_->installTap(
            frames,
            [this, tap = std::move(tap)](platform::AudioBuffer buffer) {
                ++buffers;
                tap(std::move(buffer));
            },
            std::move(ended));
    }
    void removeTap() override { inner_->removeTap(); }
    void prepare() override { inner_->prepare(); }
    void start(Started started) override { inner_->start(std::move(started)); }
    bool isRunning() const override { return inner_->isRunning(); }
    void stop() override { inner_->stop(); }
    // Atomic because the tap may run on another thread than the one that reads the count.
    std::atomic<int> buffers = 0;

private:
    std::unique_ptr<platform::AudioEngine> inner_;
};

struct Session {
    // The session's whole busy time, start and stop included, divided by its buffers: 10 ms over
    // 25 buffers gives 0.4 ms.
    double mainThreadPerBuffer = 0;
    double longestTurn = 0;
    int buffers = 0;
};

// One dictation through the device bridge, the file played at its own pace.
Session dictate(const fs::path& file)
{
    // Locals are destroyed in reverse order, so the queue and the speech service, declared before
    // the bridge that is given them, are still there when this function lets go of it.
    TimedMainQueue main;
    pocketsphinx::DesktopSpeech speech(main, pocketsphinx::systemSpeechModels(), "en_US.UTF-8");
    testing::AbsentGeocoder geocoder;
    testing::FixedTimeZone timeZones;
    auto counting = std::make_unique<CountingEngine>(
        std::make_unique<gstreamer::GstAudioEngine>(fileSource(file), pocketsphinx::decodingSampleRate));
    // Taken before the pointer is moved into the bridge. The move changes the owner but not the
    // object's address, so the count can be read as long as the bridge keeps its engine.
    auto& engine = *counting;
    auto bridge = std::make_shared<DeviceBridge>(
        DeviceServices{main, speech, std::move(counting), std::make_unique<testing::AbsentLocation>(), geocoder,
                       timeZones});
    bench::dictateUntilTheEnd(bridge);
    // The mean needs a session that received at least one buffer.
    return {main.busySeconds / engine.buffers, main.longestTurn, engine.buffers};
}

// The longest the main loop went without turning, from a speech start with a
// slow microphone (its first audio comes after the engine's wait for it)
// until the start is answered.
double longestStallOfASlowStart()
{
    platform::GlibMainQueue main;
    pocketsphinx::DesktopSpeech speech(main, pocketsphinx::systemSpeechModels(), "en_US.UTF-8");
    testing::AbsentGeocoder geocoder;
    testing::FixedTimeZone timeZones;
    // The sleep time is in microseconds and applies to each buffer, so the first audio arrives
    // after about 1.5 s.
    auto bridge = std::make_shared<DeviceBridge>(DeviceServices{
        main, speech,
        std::make_unique<gstreamer::GstAudioEngine>(
            "audiotestsrc is-live=true ! audio/x-raw,rate=16000,channels=1 ! identity sleep-time=1500000",
            pocketsphinx::decodingSampleRate),
        std::make_unique<testing::AbsentLocation>(), geocoder, timeZones});
    testing::PageLog events;
    const auto page = std::make_shared<testing::PageRecorder>(events);
    bridge->setWeb(page);

    struct Ticks {
        Clock::time_point last = Clock::now();
        double longestGap = 0;
    } ticks;
    // The ticker runs on the main loop, so a turn that blocks the loop also delays the next tick,
    // and the gap between ticks shows it. With nothing blocking, gaps are about 2 ms, so that is
    // the floor of this measure.
    const auto ticker = g_timeout_add(
        2,
        [](gpointer data) -> gboolean {
            auto& ticks = *static_cast<Ticks*>(data);
            const auto now = Clock::now();
            ticks.longestGap = std::max(ticks.longestGap, std::chrono::duration<double>(now - ticks.last).count());
            ticks.last = now;
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    // Set by either reply, so the measurement ends whether the start succeeds or fails.
    bool answered = false;
    platform::Reply start({.resolve = [&](platform::json::Value) { answered = true; },
                           .reject = [&](std::string) { answered = true; }});
    bridge->handle(platform::json::Object{{"op", "speech-start"}}, start);
    runUntil([&] { return answered; });
    // The ticker holds a raw pointer to ticks, so it must be gone before this function returns.
    // Removing it here also keeps the stop below out of the measurement.
    g_source_remove(ticker);
    // The turn that answered may have been the stall.
    ticks.longestGap = std::max(ticks.longestGap, secondsSince(ticks.last));

    platform::Reply stop({.resolve = [](platform::json::Value) {}, .reject = [](std::string) {}});
    bridge->handle(platform::json::Object{{"op", "speech-stop"}}, stop);
    // The session must have ended before the locals it uses are destroyed.
    runUntil([&] { return !events.empty() && events.back() == R"(event {"type":"speech-end"})"; });
    return ticks.longestGap;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. Three
// values give the middle one; four would give the third smallest, not a mean of two.
double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

} // namespace

int main()
{
    if (pocketsphinx::findSpeechModels(pocketsphinx::systemSpeechModels()).empty()) {
        std::fprintf(stderr, "no pocketsphinx model in %s\n", pocketsphinx::systemSpeechModels().c_str());
        return 1;
    }
    // mkdtemp writes the chosen name over the X's, so it needs a string it can modify.
    auto pattern = (fs::temp_directory_path() / "halvorn-bench-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());

    const auto longer = speak(folder, "longer",
                              "The quick brown fox jumps over the lazy dog. I would like to dictate a longer "
                              "sentence to see how the recogniser copes with it.",
                              300);
    const auto shortOne = speak(folder, "short", "hello world", 1500);
    // Captured once, so that every round recognises the same buffers and decoding the file adds
    // nothing to the CPU time.
    const auto longerAudio = capture(longer);
    const auto shortAudio = capture(shortOne);

    platform::GlibMainQueue main;
    pocketsphinx::DesktopSpeech speech(main, pocketsphinx::systemSpeechModels(), "en_US.UTF-8");
    const auto recognizer = speech.recognizer("");
    recognise(*recognizer, shortAudio, false); // loads the model

    constexpr int rounds = 3;
    std::vector<double> rtf, latency;
    std::string heard;
    for (int i = 0; i < rounds; ++i) {
        // Fed at once, as the CPU time is wanted and pacing would only add waiting. The latency
        // below needs the microphone's pace, because buffers fed at once could leave a backlog to
        // work through after the audio's end.
        const auto fast = recognise(*recognizer, longerAudio, false);
        // 0.9 s of CPU time for 6 s of audio gives 0.15; below 1 means less than one core's worth
        // of work.
        rtf.push_back(fast.cpuSeconds / audioSeconds(longerAudio));
        const auto paced = recognise(*recognizer, longerAudio, true);
        latency.push_back(paced.latency);
        heard = paced.text;
    }
    std::vector<double> perBuffer, longest, stalls;
    int buffers = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto session = dictate(shortOne);
        perBuffer.push_back(session.mainThreadPerBuffer);
        longest.push_back(session.longestTurn);
        // Text and buffer count are kept from the last round only; the other figures are medians.
        buffers = session.buffers;
        stalls.push_back(longestStallOfASlowStart());
    }
    // Each dictate call reads its recording from disk again, so the folder has to stay until the
    // rounds are done.
    fs::remove_all(folder);

    std::printf("Dictation with pocketsphinx and the system's model, medians of %d rounds\n", rounds);
    std::printf("  %-58s %10s\n", "measure", "value");
    std::printf("  %-58s %10.2f\n", "real-time factor (CPU s per s of audio)", median(rtf));
    std::printf("  %-58s %8.0f ms\n", "end of audio to final result (fed at microphone pace)", median(latency) * 1e3);
    std::printf("  %-58s %8.3f ms\n", "main-thread time per 1024-frame audio buffer (64 ms)", median(perBuffer) * 1e3);
    std::printf("  %-58s %8.2f ms\n", "longest main-thread turn of a session", median(longest) * 1e3);
    std::printf("  %-58s %8.2f ms\n", "longest main-loop stall while a slow microphone starts", median(stalls) * 1e3);
    std::printf("  (%.1f s of audio for the first two, %d buffers a session for the last two)\n",
                audioSeconds(longerAudio), buffers);
    // Shows whether the figures come from a working recognition: a failed one prints its error in
    // parentheses here.
    std::printf("  heard: \"%s\"\n", heard.c_str());
    return 0;
}
