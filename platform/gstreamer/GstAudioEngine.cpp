#include "platform/gstreamer/GstAudioEngine.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio-format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace halvorn::gstreamer {

namespace {

struct SampleDeleter {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct MessageDeleter {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};

// A buffer's memory, readable while this lives.
class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* buffer) : buffer_(buffer)
    {
        mapped_ = buffer && gst_buffer_map(buffer, &map_, GST_MAP_READ);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    ~MappedBuffer()
    {
        if (mapped_)
            gst_buffer_unmap(buffer_, &map_);
    }
    const guint8* data() const { return mapped_ ? map_.data : nullptr; }
    std::size_t size() const { return mapped_ ? map_.size : 0; }

private:
    GstBuffer* buffer_;
    GstMapInfo map_{};
    bool mapped_ = false;
};

// How long a start waits for the input's first audio. An input that fails
// before then (a device that cannot be opened once asked to play) has not
// started; one still silent by then is taken as a slow microphone, and a
// failure after that ends the session as any later failure does.
constexpr guint firstAudioWaitMilliseconds = 1000;
constexpr const char* firstAudioMessage = "halvorn-first-audio";

bool gstreamerReady()
{
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
    return ready;
}

std::string pipelineFor(const std::string& source, int sampleRate)
{
    return source + " ! audioconvert ! audioresample ! audio/x-raw,format=" GST_AUDIO_NE(S16) ",channels=1,rate=" +
           std::to_string(sampleRate) + ",layout=interleaved ! appsink name=tap sync=true";
}

// The text of an error message.
std::string errorText(GstMessage* message)
{
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const platform::GUniquePtr<GError> held(error);
    return error ? error->message : "the audio input failed";
}

// The text of the first error the pipeline reported, if any.
std::optional<std::string> firstError(GstElement* pipeline)
{
    const platform::GRef<GstBus> bus = platform::GRef<GstBus>::adopt(gst_element_get_bus(pipeline));
    const std::unique_ptr<GstMessage, MessageDeleter> message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (!message)
        return std::nullopt;
    return errorText(message.get());
}

} // namespace

void initializeAhead(platform::BackgroundQueue& background)
{
    background.submit([] { gstreamerReady(); });
}

GstAudioEngine::GstAudioEngine(std::string source, int sampleRate) : source_(std::move(source)), sampleRate_(sampleRate)
{
}

GstElement* GstAudioEngine::pipeline()
{
    if (std::exchange(built_, true))
        return pipeline_.get();
    if (!gstreamerReady())
        return nullptr;
    GError* error = nullptr;
    GstElement* pipeline =
        gst_parse_launch_full(pipelineFor(source_, sampleRate_).c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    const platform::GUniquePtr<GError> parseError(error);
    if (!pipeline)
        return nullptr;
    pipeline_ = platform::GRef<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    sink_ = platform::GRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "tap"));

    GstAppSinkCallbacks callbacks{};
    // No exception may leave these: they are called by GStreamer.
    callbacks.new_sample = [](GstAppSink* sink, gpointer self) -> GstFlowReturn {
        const std::unique_ptr<GstSample, SampleDeleter> sample(gst_app_sink_pull_sample(sink));
        if (!sample)
            return GST_FLOW_EOS;
        const MappedBuffer buffer(gst_sample_get_buffer(sample.get()));
        auto* engine = static_cast<GstAudioEngine*>(self);
        if (!engine->heard_.exchange(true))
            gst_element_post_message(GST_ELEMENT(sink), gst_message_new_application(
                                                            GST_OBJECT(sink), gst_structure_new_empty(firstAudioMessage)));
        try {
            engine->feed(buffer.data(), buffer.size());
            return GST_FLOW_OK;
        } catch (...) {
            return GST_FLOW_ERROR;
        }
    };
    callbacks.eos = [](GstAppSink*, gpointer self) {
        try {
            static_cast<GstAudioEngine*>(self)->flush();
        } catch (...) {
        }
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink_.get()), &callbacks, this, nullptr);

    // An input that fails while it plays (a microphone unplugged) stops, and
    // says so to the tap.
    const auto bus = platform::GRef<GstBus>::adopt(gst_element_get_bus(pipeline_.get()));
    busWatch_ = gst_bus_add_watch(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer self) -> gboolean {
            auto* engine = static_cast<GstAudioEngine*>(self);
            const bool starting = static_cast<bool>(engine->started_);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                if (starting)
                    engine->answerStart(errorText(message));
                else
                    engine->fail(errorText(message));
            } else if (starting && gst_message_has_name(message, firstAudioMessage)) {
                engine->answerStart(std::nullopt);
            }
            return G_SOURCE_CONTINUE;
        },
        this);
    return pipeline_.get();
}

GstAudioEngine::~GstAudioEngine()
{
    if (startAnswer_ != 0)
        g_source_remove(startAnswer_);
    if (busWatch_ != 0)
        g_source_remove(busWatch_);
    if (pipeline_)
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

double GstAudioEngine::inputSampleRate()
{
    return pipeline() ? sampleRate_ : 0;
}

void GstAudioEngine::installTap(std::size_t framesPerBuffer, Tap tap, InputEnded ended)
{
    std::lock_guard lock(tapMutex_);
    framesPerBuffer_ = std::max<std::size_t>(framesPerBuffer, 1);
    tap_ = std::move(tap);
    ended_ = std::move(ended);
}

void GstAudioEngine::removeTap()
{
    // Waits for a tap call in progress, so none comes after this returns.
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
    ended_ = nullptr;
}

void GstAudioEngine::prepare()
{
    // Opens the input; a failure here is reported by start().
    if (pipeline())
        gst_element_set_state(pipeline_.get(), GST_STATE_READY);
}

void GstAudioEngine::start(Started started)
{
    started_ = std::move(started);
    if (!pipeline())
        return answerStartAfter(0, "the audio pipeline could not be built");
    heard_ = false;
    if (auto failure = whyNoAudio(gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING))) {
        // Back to nothing; this also drops the failure's other messages.
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        return answerStartAfter(0, std::move(failure));
    }
    running_ = true;
    // The bus watch answers at the first audio or an error before it.
    answerStartAfter(firstAudioWaitMilliseconds, std::nullopt);
}

std::optional<std::string> GstAudioEngine::whyNoAudio(GstStateChangeReturn change)
{
    if (change == GST_STATE_CHANGE_FAILURE)
        return firstError(pipeline_.get()).value_or("the audio input could not start");
    // When no input works, autoaudiosrc stands in a silent test source; for
    // dictation that is no microphone at all.
    const auto standIn =
        platform::GRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "fake-auto-audio-src"));
    if (standIn)
        return "no audio input is available";
    return std::nullopt;
}

void GstAudioEngine::answerStartAfter(guint milliseconds, std::optional<std::string> failure)
{
    struct Answer {
        GstAudioEngine* engine;
        std::optional<std::string> failure;
    };
    if (startAnswer_ != 0)
        g_source_remove(startAnswer_);
    startAnswer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            auto* answer = static_cast<Answer*>(data);
            answer->engine->startAnswer_ = 0;
            answer->engine->answerStart(std::exchange(answer->failure, std::nullopt));
            return G_SOURCE_REMOVE;
        },
        new Answer{this, std::move(failure)}, [](gpointer data) { delete static_cast<Answer*>(data); });
}

void GstAudioEngine::answerStart(std::optional<std::string> failure)
{
    auto started = std::exchange(started_, nullptr);
    if (failure)
        stop();
    else if (startAnswer_ != 0)
        g_source_remove(std::exchange(startAnswer_, 0));
    if (started)
        started(std::move(failure));
}

void GstAudioEngine::stop()
{
    // No start is answered after a stop.
    started_ = nullptr;
    if (startAnswer_ != 0)
        g_source_remove(std::exchange(startAnswer_, 0));
    // Returns once the streaming thread has stopped.
    if (pipeline_)
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    running_ = false;
    collected_.clear();
}

void GstAudioEngine::feed(const guint8* bytes, std::size_t size)
{
    const auto count = size / sizeof(std::int16_t);
    const auto kept = collected_.size();
    collected_.resize(kept + count);
    if (count > 0)
        std::memcpy(collected_.data() + kept, bytes, count * sizeof(std::int16_t));

    std::lock_guard lock(tapMutex_);
    auto next = collected_.begin();
    while (static_cast<std::size_t>(collected_.end() - next) >= framesPerBuffer_) {
        const auto end = next + static_cast<std::ptrdiff_t>(framesPerBuffer_);
        if (tap_)
            tap_(platform::AudioBuffer{{next, end}, sampleRate_});
        next = end;
    }
    collected_.erase(collected_.begin(), next);
}

void GstAudioEngine::flush()
{
    std::lock_guard lock(tapMutex_);
    if (tap_ && !collected_.empty())
        tap_(platform::AudioBuffer{std::exchange(collected_, {}), sampleRate_});
    if (const auto ended = std::exchange(ended_, nullptr))
        ended(std::nullopt);
}

void GstAudioEngine::fail(std::string reason)
{
    // Stopping waits for the streaming thread, so the tap's last buffer has
    // been handed on before the failure is told.
    stop();
    std::lock_guard lock(tapMutex_);
    if (const auto ended = std::exchange(ended_, nullptr))
        ended(std::move(reason));
}

} // namespace halvorn::gstreamer
