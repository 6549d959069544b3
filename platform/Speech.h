#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvorn::platform {

enum class SpeechAuthorization { NotDetermined, Denied, Restricted, Authorized };

// One buffer of microphone audio: signed 16-bit mono samples.
struct AudioBuffer {
    std::vector<std::int16_t> samples;
    int sampleRate = 0;
};

// The audio of one recognition, fed by the audio tap from any thread and
// drained by the recogniser's decoding thread. Its identity names the speech
// session it belongs to.
class SpeechRequest {
public:
    void setShouldReportPartialResults(bool report) { reportsPartialResults_ = report; }
    void setRequiresOnDeviceRecognition(bool required) { requiresOnDevice_ = required; }
    bool reportsPartialResults() const { return reportsPartialResults_; }
    bool requiresOnDeviceRecognition() const { return requiresOnDevice_; }

    // Any thread. Audio appended after the audio has ended is dropped.
    void append(AudioBuffer buffer)
    {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            pending_.push_back(std::move(buffer));
        }
        changed_.notify_one();
    }
    // Any thread: no more audio will come. The recognition then ends with its
    // final result.
    void endAudio() { end(std::nullopt); }
    // Any thread: the input failed. The recognition then ends with this error.
    void failAudio(std::string reason) { end(std::move(reason)); }

    struct Audio {
        std::vector<AudioBuffer> buffers;
        bool ended = false;                  // no more audio will come
        std::optional<std::string> failure;  // why, when the input failed
    };
    // For the recogniser's thread: waits until audio is queued, the audio has
    // ended or `stop` is requested, then takes everything queued so far.
    Audio waitForAudio(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [this] { return !pending_.empty() || ended_; });
        return {std::exchange(pending_, {}), ended_, failure_};
    }

private:
    // The first end counts: a failure after the audio ended changes nothing.
    void end(std::optional<std::string> failure)
    {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            ended_ = true;
            failure_ = std::move(failure);
        }
        changed_.notify_one();
    }

    bool reportsPartialResults_ = false;
    bool requiresOnDevice_ = false;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<AudioBuffer> pending_;
    bool ended_ = false;
    std::optional<std::string> failure_;
};

struct SpeechResult {
    std::string text; // the best transcription of everything heard so far
    bool isFinal = false;
};

// A running recognition. Destroying it stops it: no result is delivered
// after that, not even one already on its way.
class SpeechTask {
public:
    virtual ~SpeechTask() = default;
    // Recognises the audio given so far, then delivers the final result.
    virtual void finish() = 0;
};

// Called on the main thread, in order, with a result, an error text, or both.
using SpeechResultHandler = std::function<void(std::optional<SpeechResult>, std::optional<std::string> error)>;

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual std::unique_ptr<SpeechTask> recognitionTask(std::shared_ptr<SpeechRequest> request,
                                                        SpeechResultHandler handler) = 0;
};

// The machine's speech services: permissions and recognisers.
class SpeechServices {
public:
    virtual ~SpeechServices() = default;
    // Each calls its handler once, on any thread.
    virtual void requestAuthorization(std::function<void(SpeechAuthorization)> handler) = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> handler) = 0;
    // The recogniser for a locale identifier ("en-US", "de"); "" is the
    // user's locale. None when no recogniser knows its language: speech is
    // never recognised as a language other than the one asked for.
    virtual std::unique_ptr<SpeechRecognizer> recognizer(std::string_view locale) = 0;
};

// The microphone: one input whose buffers a tap receives on the engine's own
// thread.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;
    // The input's sample rate; zero or less when the input is unusable.
    virtual double inputSampleRate() = 0;
    using Tap = std::function<void(AudioBuffer)>;
    // The input ended after the tap's last buffer: it ran out (no reason) or
    // failed (the reason). Called at most once per tap, on any thread.
    using InputEnded = std::function<void(std::optional<std::string> failure)>;
    virtual void installTap(std::size_t framesPerBuffer, Tap tap, InputEnded ended) = 0;
    // Once it returns, neither the tap nor its end is called again. Harmless
    // when no tap is installed.
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // How a start ends: none once the input works, the reason when it failed
    // to start.
    using Started = std::function<void(std::optional<std::string> failure)>;
    // Starts the input without waiting for it. `started` is called once, on
    // the main thread and never from within start(): when the input has given
    // its first audio or has been silent for a while without failing, or when
    // it failed first. A start that fails stops the engine; none is answered
    // after stop(), and a new start replaces one still unanswered.
    virtual void start(Started started) = 0;
    // From a start until it fails or stop() is called.
    virtual bool isRunning() const = 0;
    virtual void stop() = 0;
};

} // namespace halvorn::platform
