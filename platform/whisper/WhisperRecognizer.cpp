/*
 * Turns audio buffers into partial and final texts, with a decoding thread for each task.
 * WhisperRecognizers matches the locale against the model's languages and hands out recognisers;
 * their tasks each start a thread that owns a TaskWork, which gets the model from the engine,
 * waits on the request for audio, runs it through a Dictation and posts the outcome to the main
 * queue. The engine is shared by all of them, and its mutex keeps two tasks from loading the model
 * twice.
 */
#include "platform/whisper/WhisperRecognizer.h"

#include "platform/LetGoThread.h"
#include "platform/whisper/Dictation.h"
#include "platform/whisper/WhisperFiles.h"
#include "platform/whisper/WhisperModel.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace halvorn::whisper {

namespace {

constexpr int decodingSampleRate = 16000;

} // namespace

// Cuts the locale at its first separator, lowers it and looks it up among the aliases: "nb-NO"
// becomes "nb" and then "no", "C.UTF-8" becomes "c" and then "en".
std::string whisperLanguage(std::string_view locale)
{
    // The language subtag: "de" of "de-DE", "de_AT.UTF-8" and "de@euro".
    const auto end = locale.find_first_of("-_.@");
    // Without a separator `end` is npos, and substr then takes the whole locale.
    std::string language(locale.substr(0, end));
    // The parameter is an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(language, language.begin(), [](unsigned char c) { return std::tolower(c); });
    // Whisper's codes where they differ from the tags a desktop uses.
    static constexpr std::pair<std::string_view, std::string_view> aliases[] = {
        {"nb", "no"}, {"fil", "tl"}, {"jv", "jw"}, {"iw", "he"}, {"c", "en"}, {"posix", "en"}};
    for (const auto& [tag, code] : aliases)
        if (language == tag)
            return std::string(code);
    // Not checked here, even when empty: recognizer() compares it with the model's languages.
    return language;
}

class WhisperEngine {
public:
    explicit WhisperEngine(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The model, loaded by the first caller; none when it cannot be loaded,
    // which is not tried again.
    std::shared_ptr<const WhisperModel> model()
    {
        // Held through the whole load, so a second task waits for the first one's model instead of
        // loading its own.
        std::lock_guard lock(mutex_);
        if (!tried_) {
            tried_ = true;
            // get_if gives null when load answered with an error text; model_ then stays empty for
            // good.
            if (auto loaded = WhisperModel::load(folder_); auto* model = std::get_if<0>(&loaded))
                model_ = std::move(*model);
        }
        return model_;
    }

private:
    const std::filesystem::path folder_;
    std::mutex mutex_;
    bool tried_ = false;
    std::shared_ptr<const WhisperModel> model_;
};

namespace {

// What a task's thread works with; the task itself may be gone before the
// thread ends, so the thread owns this.
struct TaskWork {
    // Held by reference, so the queue must outlive the thread, even one whose task is already
    // gone.
    platform::MainQueue& main;
    std::shared_ptr<WhisperEngine> engine;
    std::string language;
    WhisperSettings settings;
    std::shared_ptr<platform::SpeechRequest> request;
    std::weak_ptr<platform::SpeechResultHandler> handler;

    void deliver(std::optional<platform::SpeechResult> result, std::optional<std::string> error) const
    {
        // Held weakly: results still queued when the task is destroyed are dropped.
        main.post([handler = handler, result = std::move(result), error = std::move(error)] {
            // The locked pointer keeps the handler alive through the call, even if the handler
            // destroys its own task.
            if (const auto deliver = handler.lock())
                (*deliver)(result, error);
        });
    }

    void run(std::stop_token stop) const
    {
        const auto model = engine->model();
        // Loading takes no stop token, so a stop that came meanwhile is noticed only here.
        if (stop.stop_requested())
            return;
        // Empty when there is no model and also when the model has no prompt for the language;
        // both end the task with the same error.
        const auto prompt = model ? model->prompt(language) : std::nullopt;
        if (!prompt)
            return deliver(std::nullopt, "the speech model could not be loaded");
        Dictation dictation([&](std::span<const float> audio, std::span<const int> prefix) {
            return model->transcribe(audio, *prompt, prefix, stop, settings.encoderMargin);
        });
        for (;;) {
            // One answer can carry buffers together with a failure or the end, so the samples are
            // decoded first and the other two looked at afterwards.
            auto audio = request->waitForAudio(stop);
            if (stop.stop_requested())
                return;
            // Buffers that came while the last one was decoded are heard
            // together, so a slow decoding catches up rather than falls behind.
            std::vector<std::int16_t> samples;
            for (const auto& buffer : audio.buffers) {
                if (buffer.sampleRate != decodingSampleRate)
                    return deliver(std::nullopt, "the audio is not at the model's sample rate");
                samples.insert(samples.end(), buffer.samples.begin(), buffer.samples.end());
            }
            // hear() comes first in the condition so that the audio is taken in even when the
            // request wants no partial results.
            if (auto text = dictation.hear(samples); text && !text->empty() && request->reportsPartialResults())
                deliver(platform::SpeechResult{std::move(*text), false}, std::nullopt);
            // A stopped transcription returns early with what it has, so the rest of the round is
            // given up.
            if (stop.stop_requested())
                return;
            // Looked at before the end: a batch that carries both reports the failure and no final
            // text.
            if (audio.failure)
                return deliver(std::nullopt, *audio.failure);
            if (audio.ended) {
                auto text = dictation.finish();
                if (stop.stop_requested())
                    return;
                // A final text is never empty; silence ends the task with an error instead.
                if (text.empty())
                    return deliver(std::nullopt, "no speech was recognised");
                return deliver(platform::SpeechResult{std::move(text), true}, std::nullopt);
            }
        }
    }
};

class WhisperTask final : public platform::SpeechTask {
public:
    // decoding_ is declared last, so the request and the handler are in place before the thread
    // starts, and on destruction the thread is told to stop before they are released. The thread's
    // copy of the handler is weak, its copy of the request is shared.
    WhisperTask(platform::MainQueue& main, std::shared_ptr<WhisperEngine> engine, std::string language,
                WhisperSettings settings, std::shared_ptr<platform::SpeechRequest> request,
                platform::SpeechResultHandler handler)
        : request_(request), handler_(std::make_shared<platform::SpeechResultHandler>(std::move(handler))),
          decoding_([work = TaskWork{main, std::move(engine), std::move(language), settings, std::move(request),
                                     handler_}](
                        std::stop_token stop) { work.run(stop); })
    {
    }

    // Only ends the audio; the final result follows from the thread, once it has decoded what is
    // left.
    void finish() override { request_->endAudio(); }

private:
    const std::shared_ptr<platform::SpeechRequest> request_;
    const std::shared_ptr<platform::SpeechResultHandler> handler_;
    // Destroying the task stops its thread without waiting for it.
    platform::LetGoThread decoding_;
};

class WhisperRecognizer final : public platform::SpeechRecognizer {
public:
    WhisperRecognizer(platform::MainQueue& main, std::shared_ptr<WhisperEngine> engine, std::string language,
                      WhisperSettings settings, std::filesystem::path folder)
        : main_(main), engine_(std::move(engine)), language_(std::move(language)), settings_(settings),
          folder_(std::move(folder))
    {
    }

    // Looks at the folder on every call and does not load the model, so true is no promise that
    // loading succeeds.
    bool isAvailable() const override { return holdsWhisperModel(folder_); }
    bool supportsOnDeviceRecognition() const override { return true; }
    std::unique_ptr<platform::SpeechTask> recognitionTask(std::shared_ptr<platform::SpeechRequest> request,
                                                          platform::SpeechResultHandler handler) override
    {
        // The task gets its own share of the engine and can therefore outlive this recogniser.
        return std::make_unique<WhisperTask>(main_, engine_, language_, settings_, std::move(request),
                                             std::move(handler));
    }

private:
    platform::MainQueue& main_;
    const std::shared_ptr<WhisperEngine> engine_;
    const std::string language_;
    const WhisperSettings settings_;
    const std::filesystem::path folder_;
};

} // namespace

WhisperRecognizers::WhisperRecognizers(platform::MainQueue& main, const std::filesystem::path& folder,
                                       WhisperSettings settings)
    : main_(main), folder_(folder), engine_(std::make_shared<WhisperEngine>(folder)),
      languages_(modelLanguages(folder)), settings_(settings)
{
}

std::unique_ptr<platform::SpeechRecognizer> WhisperRecognizers::recognizer(std::string_view locale)
{
    auto language = whisperLanguage(locale);
    // Compared after the aliases are applied, so "nb-NO" is looked up as "no". If the languages
    // could not be read the list is empty and every locale gets null.
    if (std::ranges::find(languages_, language) == languages_.end())
        return nullptr;
    return std::make_unique<WhisperRecognizer>(main_, engine_, std::move(language), settings_, folder_);
}

} // namespace halvorn::whisper
