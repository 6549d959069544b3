#pragma once

#include "platform/MainQueue.h"
#include "platform/Speech.h"
#include "platform/glib/GlibHandles.h"

#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace halvorn::gstreamer {

// Initialises GStreamer on a worker of `background`. The first
// initialisation on a machine, and the first after its plugins change,
// builds the plugin registry, which takes most of a second; later ones read
// it. Made once start-up is over, so that neither the first page nor
// dictation's first start waits for it.
void initializeAhead(platform::BackgroundQueue& background);

// The microphone as a GStreamer pipeline: a source, conversion and
// resampling to 16-bit mono at the recogniser's rate, and an app sink whose
// buffers are cut into the tap's size and handed to the tap on the
// pipeline's streaming thread. GStreamer and the pipeline are made when
// dictation first asks for them. A start is answered on the main loop at the
// first audio, or after a second without it and without an error; an input
// that fails before its first audio has failed to start. The end of the
// stream and a later error of the input end the tap's input.
class GstAudioEngine final : public platform::AudioEngine {
public:
    // `source` is a pipeline fragment that produces raw audio: "autoaudiosrc"
    // for whatever the desktop provides, "filesrc location=… ! wavparse" to
    // play a file instead.
    GstAudioEngine(std::string source, int sampleRate);
    GstAudioEngine(const GstAudioEngine&) = delete;
    GstAudioEngine& operator=(const GstAudioEngine&) = delete;
    ~GstAudioEngine() override;

    double inputSampleRate() override;
    void installTap(std::size_t framesPerBuffer, Tap tap, InputEnded ended) override;
    void removeTap() override;
    void prepare() override;
    void start(Started started) override;
    bool isRunning() const override { return running_; }
    void stop() override;

private:
    // The pipeline, made at the first call; none when it cannot be built.
    GstElement* pipeline();
    // Streaming thread: collects the audio and hands on every whole buffer;
    // at the end of the stream, what is left.
    void feed(const guint8* bytes, std::size_t size);
    void flush();
    // Main thread: the input failed while it played.
    void fail(std::string reason);
    // Why the pipeline, asked to play, cannot give audio; none when it may.
    std::optional<std::string> whyNoAudio(GstStateChangeReturn change);
    // Main thread: answers the pending start after `milliseconds`, unless
    // the input answers it first.
    void answerStartAfter(guint milliseconds, std::optional<std::string> failure);
    // Main thread: ends the pending start; a failure stops the pipeline.
    void answerStart(std::optional<std::string> failure);

    const std::string source_;
    const int sampleRate_;
    bool built_ = false;
    platform::GRef<GstElement> pipeline_;
    platform::GRef<GstElement> sink_;
    guint busWatch_ = 0;
    bool running_ = false;
    // The start not yet answered, and the main loop's source that answers it
    // when the input does not.
    Started started_;
    guint startAnswer_ = 0;
    // Set by the streaming thread at the first audio since the last start.
    std::atomic<bool> heard_ = false;

    // The tap is installed and removed on the main thread and called on the
    // streaming thread.
    std::mutex tapMutex_;
    Tap tap_;
    InputEnded ended_;
    std::size_t framesPerBuffer_ = 1024;
    // Streaming thread only: audio not yet making up a whole buffer.
    std::vector<std::int16_t> collected_;
};

} // namespace halvorn::gstreamer
