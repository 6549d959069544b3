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

    // Any thread. Audio appended after endAudio() is dropped.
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
    void endAudio()
    {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_one();
    }

    struct Audio {
        std::vector<AudioBuffer> buffers;
        bool ended = false; // no more audio will come
    };
    // For the recogniser's thread: waits until audio is queued, the audio has
    // ended or `stop` is requested, then takes everything queued so far.
    Audio waitForAudio(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [this] { return !pending_.empty() || ended_; });
        return {std::exchange(pending_, {}), ended_};
    }

private:
    bool reportsPartialResults_ = false;
    bool requiresOnDevice_ = false;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<AudioBuffer> pending_;
    bool ended_ = false;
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
    // current locale. None when no recogniser supports it.
    virtual std::unique_ptr<SpeechRecognizer> recognizer(std::string_view locale) = 0;
    // The recogniser for the user's default language, else any there is.
    virtual std::unique_ptr<SpeechRecognizer> defaultRecognizer() = 0;
};

// The microphone: one input whose buffers a tap receives on the engine's own
// thread.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;
    // The input's sample rate; zero or less when the input is unusable.
    virtual double inputSampleRate() = 0;
    using Tap = std::function<void(AudioBuffer)>;
    virtual void installTap(std::size_t framesPerBuffer, Tap tap) = 0;
    // Once it returns, the tap is not called again. Harmless when no tap is
    // installed.
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // Starts the input; on failure answers the reason.
    virtual std::optional<std::string> start() = 0;
    virtual bool isRunning() const = 0;
    virtual void stop() = 0;
};

} // namespace halvorn::platform
