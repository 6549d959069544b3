#include "platform/gtk/speech/Pocketsphinx.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace halvorn::gtk {

namespace {

struct DecoderDeleter {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

struct ConfigDeleter {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
using Config = std::unique_ptr<cmd_ln_t, ConfigDeleter>;

Decoder loadDecoder(const SpeechModel& files)
{
    // pocketsphinx reports every step of its work on standard error.
    static std::once_flag silenced;
    std::call_once(silenced, [] { err_set_logfp(nullptr); });
    // The flat second pass and the best-path search are off: both rework the
    // whole utterance once it has ended, which delays the final result by up
    // to a second for a long sentence and would hold up a task being stopped.
    // The final result then agrees with the last partial one.
    const Config config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.c_str(), "-lm",
                                    files.languageModel.c_str(), "-dict", files.dictionary.c_str(), "-fwdflat", "no",
                                    "-bestpath", "no", nullptr));
    if (!config)
        return nullptr;
    // The decoder takes a reference of its own to the configuration.
    return Decoder(ps_init(config.get()));
}

} // namespace

class PocketsphinxModel {
public:
    explicit PocketsphinxModel(SpeechModel files)
        : files_(std::move(files)), loader_([this](std::stop_token stop) { load(stop); })
    {
    }

    const SpeechModel& files() const { return files_; }

    // Waits for an idle decoder, having the loader make one when none is idle.
    // Loading takes most of a second, so it happens on the loader's thread and
    // a task being destroyed need not wait for it. Empty when `stop` comes
    // first or the model cannot be loaded; a model that failed to load is not
    // tried again.
    Decoder borrow(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        if (idle_.empty() && !broken_) {
            ++wanted_;
            changed_.notify_all();
        }
        if (!changed_.wait(lock, stop, [this] { return !idle_.empty() || broken_; }) || idle_.empty())
            return nullptr;
        auto decoder = std::move(idle_.back());
        idle_.pop_back();
        return decoder;
    }

    // One idle decoder is kept for the next session; one more (from sessions
    // that overlapped) is freed.
    void giveBack(Decoder decoder)
    {
        std::lock_guard lock(mutex_);
        if (idle_.empty())
            idle_.push_back(std::move(decoder));
    }

private:
    void load(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        while (changed_.wait(lock, stop, [this] { return wanted_ > 0 && !broken_; })) {
            lock.unlock();
            auto decoder = loadDecoder(files_);
            lock.lock();
            --wanted_;
            if (decoder)
                idle_.push_back(std::move(decoder));
            else
                broken_ = true;
            changed_.notify_all();
        }
    }

    const SpeechModel files_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Decoder> idle_;
    int wanted_ = 0;
    bool broken_ = false;
    // Last, so it is stopped and joined before anything it uses goes.
    std::jthread loader_;
};

std::shared_ptr<PocketsphinxModel> makePocketsphinxModel(SpeechModel files)
{
    return std::make_shared<PocketsphinxModel>(std::move(files));
}

namespace {

// One utterance on a borrowed decoder. The decoder goes back to its model
// when the utterance is over, unless the decoder failed.
class Utterance {
public:
    Utterance(PocketsphinxModel& model, std::stop_token stop) : model_(model), decoder_(model.borrow(stop))
    {
        open_ = decoder_ && ps_start_utt(decoder_.get()) >= 0;
    }
    Utterance(const Utterance&) = delete;
    Utterance& operator=(const Utterance&) = delete;
    ~Utterance()
    {
        if (open_)
            end();
        if (decoder_ && !failed_)
            model_.giveBack(std::move(decoder_));
    }

    bool isOpen() const { return open_; }
    bool process(const std::vector<std::int16_t>& samples)
    {
        failed_ = ps_process_raw(decoder_.get(), samples.data(), samples.size(), FALSE, FALSE) < 0;
        return !failed_;
    }
    bool inSpeech() const { return ps_get_in_speech(decoder_.get()) != 0; }
    std::string hypothesis() const
    {
        const char* text = ps_get_hyp(decoder_.get(), nullptr);
        return text ? text : "";
    }
    // The transcription of the whole utterance.
    std::string end()
    {
        open_ = false;
        failed_ = ps_end_utt(decoder_.get()) < 0;
        return failed_ ? "" : hypothesis();
    }

private:
    PocketsphinxModel& model_;
    Decoder decoder_;
    bool open_ = false;
    bool failed_ = false;
};

class PocketsphinxTask final : public platform::SpeechTask {
public:
    PocketsphinxTask(platform::MainQueue& main, std::shared_ptr<PocketsphinxModel> model,
                     std::shared_ptr<platform::SpeechRequest> request, platform::SpeechResultHandler handler)
        : main_(main), model_(std::move(model)), request_(std::move(request)),
          handler_(std::make_shared<platform::SpeechResultHandler>(std::move(handler))),
          decoding_([this](std::stop_token stop) { decode(stop); })
    {
    }

    void finish() override { request_->endAudio(); }

private:
    // Decodes the request's audio as it comes, until the speaker stops, the
    // audio ends or the task is destroyed.
    void decode(std::stop_token stop)
    {
        Utterance utterance(*model_, stop);
        if (stop.stop_requested())
            return;
        if (!utterance.isOpen())
            return deliver(std::nullopt, "the speech model could not be loaded");
        bool speaking = false;
        std::string partial;
        for (;;) {
            auto audio = request_->waitForAudio(stop);
            if (stop.stop_requested())
                return;
            for (const auto& buffer : audio.buffers) {
                if (stop.stop_requested())
                    return;
                if (buffer.sampleRate != decodingSampleRate)
                    return deliver(std::nullopt, "the audio is not at the model's sample rate");
                if (!utterance.process(buffer.samples))
                    return deliver(std::nullopt, "the audio could not be decoded");
                if (request_->reportsPartialResults()) {
                    if (auto hypothesis = utterance.hypothesis(); !hypothesis.empty() && hypothesis != partial) {
                        partial = std::move(hypothesis);
                        deliver(platform::SpeechResult{partial, false}, std::nullopt);
                    }
                }
                const bool wasSpeaking = std::exchange(speaking, utterance.inSpeech());
                if (wasSpeaking && !speaking)
                    return deliverFinal(utterance.end());
            }
            if (audio.ended)
                return deliverFinal(utterance.end());
        }
    }

    void deliverFinal(std::string transcription)
    {
        if (transcription.empty())
            deliver(std::nullopt, "no speech was recognised");
        else
            deliver(platform::SpeechResult{std::move(transcription), true}, std::nullopt);
    }

    void deliver(std::optional<platform::SpeechResult> result, std::optional<std::string> error)
    {
        // Held weakly: results still queued when the task is destroyed are dropped.
        main_.post([handler = std::weak_ptr(handler_), result = std::move(result), error = std::move(error)] {
            if (const auto deliver = handler.lock())
                (*deliver)(result, error);
        });
    }

    platform::MainQueue& main_;
    const std::shared_ptr<PocketsphinxModel> model_;
    const std::shared_ptr<platform::SpeechRequest> request_;
    const std::shared_ptr<platform::SpeechResultHandler> handler_;
    // Last, so it is stopped and joined before anything it uses goes.
    std::jthread decoding_;
};

} // namespace

PocketsphinxRecognizer::PocketsphinxRecognizer(platform::MainQueue& main, std::shared_ptr<PocketsphinxModel> model)
    : main_(main), model_(std::move(model))
{
}

bool PocketsphinxRecognizer::isAvailable() const
{
    return model_->files().isInstalled();
}

std::unique_ptr<platform::SpeechTask>
PocketsphinxRecognizer::recognitionTask(std::shared_ptr<platform::SpeechRequest> request,
                                        platform::SpeechResultHandler handler)
{
    return std::make_unique<PocketsphinxTask>(main_, model_, std::move(request), std::move(handler));
}

} // namespace halvorn::gtk
