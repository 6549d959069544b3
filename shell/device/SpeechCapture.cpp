#include "shell/device/DeviceBridge.h"

namespace halvorn {

using platform::json::Object;

namespace {

// Seconds of silence that end a speech session: the first period gives the
// user time to begin, the shorter one follows every recognition result.
constexpr double silenceBeforeSpeech = 8.0;
constexpr double silenceAfterResult = 2.2;

constexpr std::size_t framesPerBuffer = 1024;

constexpr auto speechNotAuthorized = "Turn on Speech Recognition for Halvorn in your privacy settings, then try again.";
constexpr auto microphoneRefused = "Allow the microphone for Halvorn in your privacy settings, then try again.";
constexpr auto microphoneFailed = "The microphone couldn't start. Try again.";

} // namespace

void DeviceBridge::startSpeech(std::string language, platform::Reply reply)
{
    // The permission handlers are copyable functions and a reply is not, so
    // the reply waits in a shared holder; answering still consumes it once.
    auto pending = std::make_shared<platform::Reply>(std::move(reply));
    speech_.requestAuthorization([self = shared_from_this(), language = std::move(language),
                                  pending](platform::SpeechAuthorization status) {
        self->main_.post([self, language, pending, status] {
            if (status != platform::SpeechAuthorization::Authorized) {
                std::move(*pending).reject(speechNotAuthorized);
                return;
            }
            self->askForMicrophone([self, language, pending](bool granted) {
                if (!granted) {
                    std::move(*pending).reject(microphoneRefused);
                    return;
                }
                self->beginListening(language, std::move(*pending));
            });
        });
    });
}

void DeviceBridge::askForMicrophone(std::function<void(bool granted)> completion)
{
    speech_.requestMicrophoneAccess([&main = main_, completion = std::move(completion)](bool granted) {
        main.post([completion, granted] { completion(granted); });
    });
}

void DeviceBridge::beginListening(const std::string& language, platform::Reply reply)
{
    // An earlier start still waiting for the engine is taken as begun, then
    // replaced as a running session is.
    if (starting)
        finishStarting(request.load(), std::nullopt);

    // "" asks for the user's locale. A language without a recogniser of its
    // own fails: recognised as another language, speech becomes nonsense.
    auto chosen = speech_.recognizer(language);
    if (!chosen || !chosen->isAvailable())
        return refuseStart(std::move(reply));
    recognizer = std::move(chosen);

    auto session = std::make_shared<platform::SpeechRequest>();
    session->setShouldReportPartialResults(true);
    const bool onDevice = recognizer->supportsOnDeviceRecognition();
    if (onDevice)
        session->setRequiresOnDeviceRecognition(true);
    request.store(session);
    heard.clear();

    if (!(engine->inputSampleRate() > 0))
        return refuseStart(std::move(reply));
    engine->removeTap();
    // The tap runs on the engine's thread: it only hands the audio to the
    // request that is current at that moment. The end of the input ends that
    // request's audio too, so a failed input ends the session through the
    // recogniser's error, in order after the results of the audio before it.
    engine->installTap(
        framesPerBuffer,
        [weak = weak_from_this()](platform::AudioBuffer buffer) {
            if (const auto self = weak.lock())
                if (const auto current = self->request.load())
                    current->append(std::move(buffer));
        },
        [weak = weak_from_this()](std::optional<std::string> failure) {
            if (const auto self = weak.lock())
                if (const auto current = self->request.load()) {
                    if (failure)
                        current->failAudio(std::move(*failure));
                    else
                        current->endAudio();
                }
        });
    engine->prepare();
    // The engine answers later, once the input has shown that it works; the
    // audio heard meanwhile waits in the request for the task.
    starting.emplace(PendingStart{std::move(reply), onDevice});
    engine->start([weak = weak_from_this(), session](std::optional<std::string> failure) {
        if (const auto self = weak.lock())
            self->finishStarting(session, std::move(failure));
    });
}

void DeviceBridge::finishStarting(const std::shared_ptr<platform::SpeechRequest>& session,
                                  std::optional<std::string> failure)
{
    // A start that was stopped or replaced has been answered already.
    if (!starting || request.load() != session)
        return;
    auto pending = std::move(*starting);
    starting.reset();
    if (failure)
        return refuseStart(std::move(pending.reply));

    task = recognizer->recognitionTask(session, [weak = weak_from_this(), session](auto result, auto error) {
        if (const auto self = weak.lock())
            self->receive(session, std::move(result), std::move(error));
    });
    std::move(pending.reply).resolve(Object{{"onDevice", pending.onDevice}});
    // The silence counts from the answered start.
    main_.post([self = shared_from_this()] { self->restartQuietTimer(silenceBeforeSpeech); });
}

void DeviceBridge::refuseStart(platform::Reply reply)
{
    // Undoes what beginListening had built; only another running session
    // makes this send "speech-end".
    stopSpeech();
    std::move(reply).reject(microphoneFailed);
}

void DeviceBridge::receive(const std::shared_ptr<platform::SpeechRequest>& session,
                           std::optional<platform::SpeechResult> result, std::optional<std::string> error)
{
    // Late results are told apart by their request: a stopped or replaced
    // session's request is no longer current.
    if (request.load() != session)
        return;
    const bool ends = error || (result && result->isFinal);
    if (result) {
        heard = std::move(result->text);
        emit(Object{{"type", "speech"}, {"text", heard}, {"final", result->isFinal}});
        main_.post([self = shared_from_this()] { self->restartQuietTimer(silenceAfterResult); });
    }
    if (ends)
        main_.post([self = shared_from_this()] { self->stopSpeech(); });
}

void DeviceBridge::restartQuietTimer(double seconds)
{
    // Replacing the handle cancels the previous timer.
    quiet = main_.schedule(seconds, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->stopSpeech();
    });
}

void DeviceBridge::stopSpeech(EndNotice notice)
{
    quiet.reset();
    // The engine runs while a start waits for it.
    const bool wasActive = task || engine->isRunning();
    if (!wasActive && !request.load())
        return;
    if (engine->isRunning())
        engine->stop();
    engine->removeTap();
    if (const auto current = request.load())
        current->endAudio();
    if (task) {
        task->finish();
        task.reset();
    }
    request.store(nullptr);
    recognizer.reset();
    auto delivery = notice == EndNotice::AfterTheStopsAnswer ? Delivery::AfterAnswers : Delivery::Soon;
    // A start still waiting for the engine was not refused: it is answered
    // as begun, and the page then hears that it ended, after that answer.
    if (starting) {
        auto pending = std::move(*starting);
        starting.reset();
        std::move(pending.reply).resolve(Object{{"onDevice", pending.onDevice}});
        delivery = Delivery::AfterAnswers;
    }
    if (wasActive)
        emit(Object{{"type", "speech-end"}}, delivery);
}

} // namespace halvorn
