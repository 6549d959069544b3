#include "platform/pocketsphinx/Pocketsphinx.h"

#include "platform/LetGoThread.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace halvorn::pocketsphinx {

namespace {

struct DecoderDeleter {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

struct ConfigDeleter {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
using Config = std::unique_ptr<cmd_ln_t, ConfigDeleter>;

Decoder loadDecoder(const SpeechModel& files, const DecoderSettings& settings)
{
    // pocketsphinx reports every step of its work on standard error.
    static std::once_flag silenced;
    std::call_once(silenced, [] { err_set_logfp(nullptr); });
    std::vector<std::string> arguments{"-hmm",  files.acousticModel.string(), "-lm",
                                       files.languageModel.string(), "-dict", files.dictionary.string()};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    const Config config(cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE));
    if (!config)
        return nullptr;
    // The decoder takes a reference of its own to the configuration.
    return Decoder(ps_init(config.get()));
}

} // namespace

DecoderSettings dictationSettings()
{
    // pocketsphinx's full search (both second passes on), made cheaper where
    // that costs no accuracy, as measured by bench/speech_accuracy.cpp: fewer
    // states kept per frame, a lighter language weight to go with that,
    // narrower windows for the flat pass, and a longer run-in of the speech
    // detector so that an utterance does not lose its first sound.
    return {"-maxhmmpf", "4000", "-lw", "6", "-fwdflatefwid", "2", "-fwdflatsfwin", "15", "-vad_prespeech", "40"};
}

class PocketsphinxModel {
public:
    PocketsphinxModel(SpeechModel files, DecoderSettings settings)
        : files_(std::move(files)), settings_(std::move(settings)),
          worker_([this](std::stop_token stop) { work(stop); })
    {
    }

    const SpeechModel& files() const { return files_; }

    // Waits for an idle decoder, having the worker make one when none is
    // idle. Loading takes most of a second, so it happens on the worker's
    // thread and a task being destroyed need not wait for it. Empty when
    // `stop` comes first or the model cannot be loaded; a model that failed to
    // load is not tried again.
    Decoder borrow(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        const bool ready = changed_.wait(lock, stop, [this] { return !idle_.empty() || broken_; });
        --waiting_;
        if (!ready || idle_.empty())
            return nullptr;
        auto decoder = std::move(idle_.back());
        idle_.pop_back();
        return decoder;
    }

    enum class Utterance { Closed, Open };
    // Takes a decoder back for the next session. Closing an open utterance
    // searches it once more, which may take a while for a long one, so the
    // worker does it and a task being destroyed need not wait for that either.
    void giveBack(Decoder decoder, Utterance utterance)
    {
        std::lock_guard lock(mutex_);
        returned_.push_back({std::move(decoder), utterance});
        changed_.notify_all();
    }

private:
    struct Returned {
        Decoder decoder;
        Utterance utterance;
    };

    void work(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        while (changed_.wait(lock, stop, [this] { return !returned_.empty() || (waiting_ > idle_.size() && !broken_); })) {
            Decoder decoder;
            if (!returned_.empty()) {
                auto returned = std::move(returned_.front());
                returned_.erase(returned_.begin());
                lock.unlock();
                if (returned.utterance == Utterance::Open && ps_end_utt(returned.decoder.get()) < 0)
                    returned.decoder.reset();
                decoder = std::move(returned.decoder);
                lock.lock();
            } else {
                lock.unlock();
                decoder = loadDecoder(files_, settings_);
                lock.lock();
                broken_ = !decoder;
            }
            // One idle decoder is kept for the next session; more (from
            // sessions that overlapped) only while sessions wait for them.
            if (decoder && idle_.size() < std::max<std::size_t>(waiting_, 1))
                idle_.push_back(std::move(decoder));
            changed_.notify_all();
            if (decoder) {
                // Not kept: freed outside the lock.
                lock.unlock();
                decoder.reset();
                lock.lock();
            }
        }
    }

    const SpeechModel files_;
    const DecoderSettings settings_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Decoder> idle_;
    std::vector<Returned> returned_;
    std::size_t waiting_ = 0;
    bool broken_ = false;
    // Last, so it is stopped and joined before anything it uses goes.
    std::jthread worker_;
};

std::shared_ptr<PocketsphinxModel> makePocketsphinxModel(SpeechModel files, DecoderSettings settings)
{
    return std::make_shared<PocketsphinxModel>(std::move(files), std::move(settings));
}

namespace {

// A dictation on a borrowed decoder: the speech detector cuts the audio into
// utterances at the speaker's pauses, and each utterance that ends is
// searched again as a whole before its words join the text. The decoder goes
// back to its model when the dictation is over, unless the decoder failed.
class Dictation {
public:
    Dictation(PocketsphinxModel& model, std::stop_token stop) : model_(model), decoder_(model.borrow(stop))
    {
        open_ = decoder_ && ps_start_utt(decoder_.get()) >= 0;
        failed_ = !open_;
    }
    Dictation(const Dictation&) = delete;
    Dictation& operator=(const Dictation&) = delete;
    ~Dictation()
    {
        using enum PocketsphinxModel::Utterance;
        if (decoder_ && !failed_)
            model_.giveBack(std::move(decoder_), open_ ? Open : Closed);
    }

    bool isReady() const { return !failed_; }

    // Decodes more audio; false when the decoder failed.
    bool process(const std::vector<std::int16_t>& samples)
    {
        failed_ = ps_process_raw(decoder_.get(), samples.data(), samples.size(), FALSE, FALSE) < 0;
        if (failed_)
            return false;
        const bool wasSpeaking = std::exchange(speaking_, ps_get_in_speech(decoder_.get()) != 0);
        if (wasSpeaking && !speaking_) {
            closeUtterance();
            open_ = !failed_ && ps_start_utt(decoder_.get()) >= 0;
            failed_ = !open_;
        }
        return !failed_;
    }

    // Everything heard so far: the utterances that ended, then the best
    // guess at the one under way.
    std::string text() const
    {
        const char* current = ps_get_hyp(decoder_.get(), nullptr);
        return joined(heard_, current ? current : "");
    }

    // Everything heard, once the audio has ended; "" when the decoder failed.
    std::string finish()
    {
        closeUtterance();
        return failed_ ? "" : heard_;
    }

private:
    static std::string joined(const std::string& before, std::string_view after)
    {
        if (before.empty() || after.empty())
            return before.empty() ? std::string(after) : before;
        return before + " " + std::string(after);
    }

    void closeUtterance()
    {
        open_ = false;
        speaking_ = false;
        failed_ = ps_end_utt(decoder_.get()) < 0;
        if (const char* words = ps_get_hyp(decoder_.get(), nullptr); !failed_ && words)
            heard_ = joined(heard_, words);
    }

    PocketsphinxModel& model_;
    Decoder decoder_;
    bool open_ = false;
    bool failed_ = false;
    bool speaking_ = false;
    std::string heard_;
};

// What a task's thread works with; the task itself may be gone before the
// thread ends, so the thread owns this.
struct TaskWork {
    platform::MainQueue& main;
    std::shared_ptr<PocketsphinxModel> model;
    std::shared_ptr<platform::SpeechRequest> request;
    std::weak_ptr<platform::SpeechResultHandler> handler;

    // Decodes the request's audio as it comes, across the speaker's pauses,
    // until the audio ends or fails or the task is destroyed.
    void decode(std::stop_token stop) const
    {
        Dictation dictation(*model, stop);
        if (stop.stop_requested())
            return;
        if (!dictation.isReady())
            return deliver(std::nullopt, "the speech model could not be loaded");
        std::string reported;
        for (;;) {
            auto audio = request->waitForAudio(stop);
            if (stop.stop_requested())
                return;
            for (const auto& buffer : audio.buffers) {
                if (stop.stop_requested())
                    return;
                if (buffer.sampleRate != decodingSampleRate)
                    return deliver(std::nullopt, "the audio is not at the model's sample rate");
                if (!dictation.process(buffer.samples))
                    return deliver(std::nullopt, "the audio could not be decoded");
                if (request->reportsPartialResults()) {
                    if (auto text = dictation.text(); !text.empty() && text != reported) {
                        reported = std::move(text);
                        deliver(platform::SpeechResult{reported, false}, std::nullopt);
                    }
                }
            }
            if (audio.failure)
                return deliver(std::nullopt, *audio.failure);
            if (audio.ended)
                return deliverFinal(dictation.finish());
        }
    }

    void deliverFinal(std::string transcription) const
    {
        if (transcription.empty())
            deliver(std::nullopt, "no speech was recognised");
        else
            deliver(platform::SpeechResult{std::move(transcription), true}, std::nullopt);
    }

    void deliver(std::optional<platform::SpeechResult> result, std::optional<std::string> error) const
    {
        // Held weakly: results still queued when the task is destroyed are dropped.
        main.post([handler = handler, result = std::move(result), error = std::move(error)] {
            if (const auto deliver = handler.lock())
                (*deliver)(result, error);
        });
    }
};

class PocketsphinxTask final : public platform::SpeechTask {
public:
    PocketsphinxTask(platform::MainQueue& main, std::shared_ptr<PocketsphinxModel> model,
                     std::shared_ptr<platform::SpeechRequest> request, platform::SpeechResultHandler handler)
        : request_(request), handler_(std::make_shared<platform::SpeechResultHandler>(std::move(handler))),
          decoding_([work = TaskWork{main, std::move(model), std::move(request), handler_}](std::stop_token stop) {
              work.decode(stop);
          })
    {
    }

    void finish() override { request_->endAudio(); }

private:
    const std::shared_ptr<platform::SpeechRequest> request_;
    const std::shared_ptr<platform::SpeechResultHandler> handler_;
    // Destroying the task stops its thread without waiting for it: closing a
    // long utterance may take seconds.
    platform::LetGoThread decoding_;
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

} // namespace halvorn::pocketsphinx
