/*
 * Drives a DeviceBridge with speech-start and speech-stop requests and checks what the page is
 * told and what the speech and audio fakes were asked to do. A request enters through send();
 * replies and events both land as text lines in one shared log, page, so their order relative to
 * each other can be checked. The fakes keep the callbacks the bridge hands them (result handler,
 * tap, engine answer), and the tests call these to play the recogniser and the microphone.
 * Callbacks may only post work to the main queue, so a test drains or advances it before reading
 * the log.
 */
#include "shell/device/DeviceBridge.h"
#include "tests/support/FakeMainQueue.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/PageRecorder.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvorn {
namespace {

using platform::AudioBuffer;
using platform::SpeechAuthorization;
using platform::SpeechRequest;
using platform::SpeechResult;
using platform::SpeechResultHandler;
using platform::json::Object;
using testing::PageRecorder;
using testing::PageLog;

constexpr auto couldNotStart = "reject The microphone couldn't start. Try again.";
constexpr auto speechEnd = R"(event {"type":"speech-end"})";

// The audio queued on a request, without waiting for more.
SpeechRequest::Audio queuedAudio(SpeechRequest& request)
{
    // The stop is requested before the token is handed over, because nothing else on this thread
    // could add audio to end a wait.
    std::stop_source dontWait;
    dontWait.request_stop();
    return request.waitForAudio(dontWait.get_token());
}

// One recognition the bridge started; the test plays the recogniser's part.
struct Recognition {
    // Shared with the test, so its queued audio can still be read after the session and its task
    // are gone.
    std::shared_ptr<SpeechRequest> request;
    SpeechResultHandler deliver;
    // Finishing and dropping are recorded apart: finish() asks the task to wrap up, while dropped
    // shows that its owner destroyed it.
    bool finished = false;
    bool dropped = false;
};

class FakeTask final : public platform::SpeechTask {
public:
    explicit FakeTask(std::shared_ptr<Recognition> recognition) : recognition_(std::move(recognition)) {}
    // Destruction is the only sign that the bridge let go of the task. The record survives it,
    // since FakeSpeech::recognitions holds a share too.
    ~FakeTask() override { recognition_->dropped = true; }
    void finish() override { recognition_->finished = true; }

private:
    std::shared_ptr<Recognition> recognition_;
};

// The defaults describe a working recogniser, so a test names just the trait it changes:
// RecognizerTraits{.available = false} still has onDevice true.
struct RecognizerTraits {
    bool available = true;
    bool onDevice = true;
};

// Copies its traits when made, so a later change to FakeSpeech::forLocale affects only recognisers
// made afterwards. It keeps a reference to the list of recognitions, which must outlive it.
class FakeRecognizer final : public platform::SpeechRecognizer {
public:
    FakeRecognizer(RecognizerTraits traits, std::vector<std::shared_ptr<Recognition>>& started)
        : traits_(traits), started_(started)
    {
    }
    bool isAvailable() const override { return traits_.available; }
    bool supportsOnDeviceRecognition() const override { return traits_.onDevice; }
    std::unique_ptr<platform::SpeechTask> recognitionTask(std::shared_ptr<SpeechRequest> request,
                                                          SpeechResultHandler handler) override
    {
        auto recognition = std::make_shared<Recognition>(Recognition{std::move(request), std::move(handler)});
        // Appended as each task starts, so an index into the list is the order of starting:
        // recognition(1) belongs to the second task.
        started_.push_back(recognition);
        return std::make_unique<FakeTask>(recognition);
    }

private:
    RecognizerTraits traits_;
    std::vector<std::shared_ptr<Recognition>>& started_;
};

// The machine's speech services as the test sets them up. Permission answers
// come from another thread, as a real permission service's may; with
// `holdAnswers` they wait until the test releases them.
class FakeSpeech final : public platform::SpeechServices {
public:
    SpeechAuthorization authorization = SpeechAuthorization::Authorized;
    bool microphoneGranted = true;
    // Empty means the language has no recogniser, and recognizer() then returns null.
    std::optional<RecognizerTraits> forLocale = RecognizerTraits{};
    bool holdAnswers = false;

    std::vector<std::string> localesAsked;
    // Counts questions when they are asked, not when they are answered, so a test can tell whether
    // the bridge got past the speech permission.
    int microphoneQuestions = 0;
    std::vector<std::shared_ptr<Recognition>> recognitions;

    void requestAuthorization(std::function<void(SpeechAuthorization)> handler) override
    {
        // The status is copied at the time of asking; changing authorization while the answer is
        // held does not alter it.
        answer([handler, status = authorization] { handler(status); });
    }
    void requestMicrophoneAccess(std::function<void(bool)> handler) override
    {
        ++microphoneQuestions;
        answer([handler, granted = microphoneGranted] { handler(granted); });
    }
    std::unique_ptr<platform::SpeechRecognizer> recognizer(std::string_view locale) override
    {
        localesAsked.emplace_back(locale);
        return make(forLocale);
    }

    // Answers the oldest questions held, in the order they were asked.
    bool releaseAnswers(std::size_t count = SIZE_MAX)
    {
        // The count is capped before the cast to a signed type. With two questions held, the
        // default takes both and a count of 1 takes the older one.
        const auto end = held_.begin() + static_cast<std::ptrdiff_t>(std::min(count, held_.size()));
        const std::vector answers(held_.begin(), end);
        // The answers leave held_ before any of them runs, so a question asked in response is kept
        // for the next release and cannot disturb the loop below.
        held_.erase(held_.begin(), end);
        // Each thread is joined before the next one starts. The handlers run off the test's
        // thread, yet one at a time and in a fixed order.
        for (const auto& answer : answers)
            std::thread(answer).join();
        // False when nothing was held, which is what ends the loop in answerAll().
        return !answers.empty();
    }

private:
    // Without holdAnswers the handler has already run on its own thread when this returns, so the
    // bridge may be called back before its request call comes back.
    void answer(std::function<void()> answer)
    {
        if (holdAnswers)
            held_.push_back(std::move(answer));
        else
            std::thread(std::move(answer)).join();
    }
    std::unique_ptr<platform::SpeechRecognizer> make(const std::optional<RecognizerTraits>& traits)
    {
        return traits ? std::make_unique<FakeRecognizer>(*traits, recognitions) : nullptr;
    }

    std::vector<std::function<void()>> held_;
};

// The engine's state lives with the test, since the bridge owns the engine.
// A start is answered on the main queue, or, with `holdStart`, when the test
// says so.
struct EngineState {
    double sampleRate = 16000;
    // Empty means the start succeeds; otherwise this text is handed to the start's callback.
    std::optional<std::string> startFailure;
    bool holdStart = false;
    bool running = false;
    // Set only while a tap is installed, which isIdle() relies on.
    platform::AudioEngine::Tap tap;
    platform::AudioEngine::InputEnded ended;
    // The callback of a start not yet answered, or null when none is waiting.
    platform::AudioEngine::Started started;
    std::size_t framesPerBuffer = 0;
    int starts = 0;

    // The input answers the start still waiting, as it works or fails.
    void answerStart()
    {
        // The callback is taken out before it is called, so one start gets at most one answer from
        // here, and a new start made inside the callback keeps its own. With none waiting, nothing
        // happens.
        if (const auto answer = std::exchange(started, nullptr)) {
            // Updated before the callback, so code asking isRunning() from inside it sees the
            // outcome.
            running = !startFailure;
            answer(startFailure);
        }
    }
};

// Holds no state of its own, only a reference to the test's EngineState. Assigning a fresh
// EngineState to that object therefore resets the engine the bridge already owns.
class FakeEngine final : public platform::AudioEngine {
public:
    FakeEngine(EngineState& state, testing::FakeMainQueue& main) : state_(state), main_(main) {}
    double inputSampleRate() override { return state_.sampleRate; }
    void installTap(std::size_t framesPerBuffer, Tap tap, InputEnded ended) override
    {
        state_.framesPerBuffer = framesPerBuffer;
        state_.tap = std::move(tap);
        state_.ended = std::move(ended);
    }
    void removeTap() override
    {
        state_.tap = nullptr;
        state_.ended = nullptr;
    }
    void prepare() override {}
    void start(Started started) override
    {
        ++state_.starts;
        // The engine counts as running from the request on, even before its answer; answerStart()
        // takes that back if the start failed.
        state_.running = true;
        state_.started = std::move(started);
        // The posted job captures the state and not the engine, which the bridge may have
        // destroyed by then. It answers whichever start is waiting when it runs, and does nothing
        // if stop() came first.
        if (!state_.holdStart)
            main_.post([&state = state_] { state.answerStart(); });
    }
    bool isRunning() const override { return state_.running; }
    void stop() override
    {
        state_.running = false;
        // A stop discards the waiting callback unanswered. A test that wants to answer it late has
        // to copy it beforehand.
        state_.started = nullptr;
    }

private:
    EngineState& state_;
    testing::FakeMainQueue& main_;
};

// Builds a bridge on the fakes for each test. The helpers drain the main queue after acting, so a
// test can check the log straight after calling one.
class SpeechCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        bridge = std::make_shared<DeviceBridge>(DeviceServices{
            .main = main,
            .speech = speech,
            .engine = std::make_unique<FakeEngine>(engine, main),
            .places = std::make_unique<testing::AbsentLocation>(),
            .geocoder = geocoder,
            .timeZones = timeZones,
        });
        bridge->setWeb(web);
    }

    // Sends a request as the page would and lets the main queue run.
    void send(const Object& body)
    {
        // Replies are written straight to the log and not through web, so they still arrive when
        // the page recorder is gone.
        platform::Reply reply({
            .resolve =
                [this](platform::json::Value value) { page.push_back("resolve " + *platform::json::serialize(value)); },
            .reject = [this](std::string error) { page.push_back("reject " + error); },
        });
        // A failed ASSERT here returns from send() only; the calling test carries on.
        ASSERT_TRUE(bridge->handle(body, reply));
        main.drain();
    }
    // With nothing held, the permissions and the engine's answer are all dealt with before this
    // returns, so a successful start is already listening.
    void start(std::string language = "") { send({{"op", "speech-start"}, {"lang", std::move(language)}}); }
    void stop() { send({{"op", "speech-stop"}}); }
    void answerStart()
    {
        engine.answerStart();
        main.drain();
    }
    void answerAll()
    {
        // One release is not enough, since the microphone is asked about only once the main queue
        // has taken up the speech permission. A single start takes two rounds, and a third finds
        // nothing held.
        while (speech.releaseAnswers())
            main.drain();
    }

    // The recogniser's part.
    Recognition& recognition(std::size_t index = 0) { return *speech.recognitions.at(index); }
    // The handler is called through the kept record, so results can also be delivered for a
    // session that has already ended.
    void hear(std::string text, bool isFinal = false, std::size_t index = 0)
    {
        recognition(index).deliver(SpeechResult{std::move(text), isFinal}, std::nullopt);
        main.drain();
    }
    // Takes a time on the fake clock, not a step: after advanceTo(7.5), advanceTo(9.65) moves it
    // by 2.15 seconds.
    void advanceTo(double seconds) { main.advance(seconds - main.now()); }
    // Both conditions matter: a stopped engine with its tap still installed has not been fully
    // torn down.
    bool isIdle() const { return !engine.running && !engine.tap; }

    testing::FakeMainQueue main;
    FakeSpeech speech;
    EngineState engine;
    testing::AbsentGeocoder geocoder;
    testing::FixedTimeZone timeZones;
    // Declared before web, whose initialiser uses it.
    PageLog page;
    // Resetting this pointer is how a test makes the page go away, which works only if the bridge
    // does not keep the recorder alive.
    std::shared_ptr<PageRecorder> web = std::make_shared<PageRecorder>(page);
    // Declared last and so destroyed first, while the fakes it was built on still exist.
    std::shared_ptr<DeviceBridge> bridge;
};

TEST_F(SpeechCapture, ListeningBeginsWithTheTapFeedingTheRequestOfTheNewTask)
{
    for (const bool onDevice : {true, false}) {
        SCOPED_TRACE(onDevice);
        // Keeps index 0 pointing at the recognition of this round.
        speech.recognitions.clear();
        speech.forLocale = RecognizerTraits{.onDevice = onDevice};
        page.clear();
        start();
        EXPECT_EQ(page, PageLog{std::string("resolve {\"onDevice\":") + (onDevice ? "true" : "false") + "}"});

        ASSERT_EQ(speech.recognitions.size(), 1u);
        const auto& request = *recognition().request;
        EXPECT_TRUE(request.reportsPartialResults());
        EXPECT_EQ(request.requiresOnDeviceRecognition(), onDevice);
        EXPECT_TRUE(engine.running);
        EXPECT_EQ(engine.framesPerBuffer, 1024u);
        ASSERT_TRUE(engine.tap);
        engine.tap(AudioBuffer{{1, 2, 3}, 16000});
        const auto audio = queuedAudio(*recognition().request);
        ASSERT_EQ(audio.buffers.size(), 1u);
        EXPECT_EQ(audio.buffers[0].samples, (std::vector<std::int16_t>{1, 2, 3}));
        // A session left running would put its speech-end into the next round's log ahead of the
        // reply.
        stop();
    }
}

TEST_F(SpeechCapture, AStartWaitsForBothAnswersAndTakesThemUpOnTheMainThread)
{
    speech.holdAnswers = true;
    start();
    EXPECT_TRUE(page.empty());
    speech.releaseAnswers(); // the speech permission, on its own thread
    // The answer alone does not lead to the next question; that waits for the main queue.
    EXPECT_EQ(speech.microphoneQuestions, 0);
    main.drain();
    EXPECT_EQ(speech.microphoneQuestions, 1);
    speech.releaseAnswers(); // the microphone
    EXPECT_TRUE(page.empty());
    main.drain();
    EXPECT_EQ(page, PageLog{R"(resolve {"onDevice":true})"});
}

TEST_F(SpeechCapture, RefusedPermissionsAnswerTheirTextAndBuildNothing)
{
    struct Case {
        SpeechAuthorization authorization;
        bool microphoneGranted;
        const char* reply;
    };
    const Case cases[] = {
        {SpeechAuthorization::NotDetermined, true,
         "reject Turn on Speech Recognition for Halvorn in your privacy settings, then try again."},
        {SpeechAuthorization::Denied, true,
         "reject Turn on Speech Recognition for Halvorn in your privacy settings, then try again."},
        {SpeechAuthorization::Restricted, true,
         "reject Turn on Speech Recognition for Halvorn in your privacy settings, then try again."},
        {SpeechAuthorization::Authorized, false,
         "reject Allow the microphone for Halvorn in your privacy settings, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        page.clear();
        speech.authorization = c.authorization;
        speech.microphoneGranted = c.microphoneGranted;
        speech.microphoneQuestions = 0;
        start();
        // Ten seconds is past the eight-second silence limit, so a timer left behind by a refused
        // start would show up as an extra event.
        advanceTo(main.now() + 10);
        EXPECT_EQ(page, PageLog{c.reply});
        // The microphone is asked about only after speech is authorized: once in the last case,
        // not at all in the first three.
        EXPECT_EQ(speech.microphoneQuestions, c.authorization == SpeechAuthorization::Authorized ? 1 : 0);
        EXPECT_TRUE(speech.localesAsked.empty());
        EXPECT_EQ(engine.starts, 0);
    }
}

TEST_F(SpeechCapture, ALanguageWithoutARecognizerOfItsOwnIsNotHeardAsAnother)
{
    speech.forLocale.reset();
    start("de-DE");
    // Exactly one locale was asked for, so no other language was tried in its place.
    EXPECT_EQ(speech.localesAsked, std::vector<std::string>{"de-DE"});
    EXPECT_EQ(page, PageLog{couldNotStart});
    EXPECT_EQ(engine.starts, 0);
}

TEST_F(SpeechCapture, EveryFailureToBeginAnswersTheSameTextAndEndsOnlyAnotherRunningSession)
{
    struct Case {
        const char* name;
        std::function<void(FakeSpeech&, EngineState&)> breakIt;
    };
    const Case cases[] = {
        {"no recogniser for the language", [](FakeSpeech& s, EngineState&) { s.forLocale.reset(); }},
        {"recogniser not available",
         [](FakeSpeech& s, EngineState&) { s.forLocale = RecognizerTraits{.available = false}; }},
        {"no usable input format", [](FakeSpeech&, EngineState& e) { e.sampleRate = 0; }},
        {"engine fails to start", [](FakeSpeech&, EngineState& e) { e.startFailure = "no audio device"; }},
    };
    for (const auto& c : cases) {
        for (const bool anotherRunning : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (anotherRunning ? ", another session running" : ""));
            // Assigning in place keeps the same objects, so the references held by the bridge and
            // its engine stay valid.
            speech = FakeSpeech{};
            engine = EngineState{};
            page.clear();
            if (anotherRunning) {
                // Two starts in flight: the first begins listening, then the second fails.
                speech.holdAnswers = true;
                start();
                start();
                // Answers both speech permissions. The drain then asks both microphone questions,
                // which are held in the order of the starts.
                speech.releaseAnswers();
                main.drain();
                speech.releaseAnswers(1); // the first start's microphone question
                main.drain();
                // Broken only now, when the first session is already listening, so the failure
                // hits the second start alone.
                c.breakIt(speech, engine);
                answerAll();
                // The second start is rejected before the first session's end is announced.
                EXPECT_EQ(page, (PageLog{R"(resolve {"onDevice":true})", couldNotStart, speechEnd}));
            } else {
                c.breakIt(speech, engine);
                start();
                EXPECT_EQ(page, PageLog{couldNotStart});
            }
            EXPECT_FALSE(engine.running);
            EXPECT_FALSE(engine.tap);

            // Nothing is left to tear down.
            page.clear();
            stop();
            main.advance(10);
            EXPECT_EQ(page, PageLog{"resolve true"});
        }
    }
}

TEST_F(SpeechCapture, WithoutSpeechTheSessionEndsAfterEightSeconds)
{
    start();
    page.clear();
    // Checks 0.05 seconds on either side of the eight-second limit.
    advanceTo(7.95);
    EXPECT_TRUE(page.empty());
    advanceTo(8.05);
    EXPECT_EQ(page, PageLog{speechEnd});
    EXPECT_TRUE(isIdle());
    EXPECT_TRUE(recognition().finished);
    EXPECT_TRUE(recognition().dropped);
    EXPECT_TRUE(queuedAudio(*recognition().request).ended);
}

TEST_F(SpeechCapture, EveryResultRestartsTheSilenceForTwoPointTwoSeconds)
{
    start();
    page.clear();
    // The first result at 7.5 moves the end from 8 to 9.7, and the second at 9.65 moves it to
    // 11.85. The session is therefore still on at 11.8 and over at 11.9.
    advanceTo(7.5);
    hear("hello");
    advanceTo(9.65);
    hear("hello world");
    advanceTo(11.8);
    EXPECT_FALSE(isIdle());
    advanceTo(11.9);
    EXPECT_EQ(page, (PageLog{
                        R"(event {"final":false,"text":"hello","type":"speech"})",
                        R"(event {"final":false,"text":"hello world","type":"speech"})",
                        speechEnd,
                    }));
    EXPECT_TRUE(isIdle());
}

// A final result or an error ends the session, a result that comes with an error is still passed
// on first, and a delivery with neither changes nothing.
TEST_F(SpeechCapture, WhatTheRecognizerDeliversDecidesWhetherTheSessionGoesOn)
{
    struct Case {
        std::optional<SpeechResult> result;
        std::optional<std::string> error;
        PageLog events;
    };
    const Case cases[] = {
        {SpeechResult{"hello", false}, std::nullopt, {R"(event {"final":false,"text":"hello","type":"speech"})"}},
        {SpeechResult{"hello world", true}, std::nullopt,
         {R"(event {"final":true,"text":"hello world","type":"speech"})", speechEnd}},
        {SpeechResult{"hello", false}, "the recogniser failed",
         {R"(event {"final":false,"text":"hello","type":"speech"})", speechEnd}},
        {std::nullopt, "the recogniser failed", {speechEnd}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events.size());
        speech.recognitions.clear();
        start();
        page.clear();
        recognition().deliver(c.result, c.error);
        main.drain();
        EXPECT_EQ(page, c.events);
        // The size is checked first because back() on an empty list is undefined; the last case
        // expects no events.
        EXPECT_EQ(isIdle(), c.events.size() > 0 && c.events.back() == speechEnd);
        stop();
    }
}

TEST_F(SpeechCapture, TheEndOfTheInputEndsTheAudioOfTheRequestAfterItsLastBuffer)
{
    for (const auto& failure : {std::optional<std::string>{}, std::optional<std::string>{"the microphone went away"}}) {
        SCOPED_TRACE(failure.value_or("the input ran out"));
        speech.recognitions.clear();
        start();
        engine.tap(AudioBuffer{{1, 2}, 16000});
        engine.ended(failure);
        // This buffer comes after the end, so it must not be queued: only the one holding 1 and 2
        // is found below.
        engine.tap(AudioBuffer{{3}, 16000});
        recognition().request->failAudio("a failure after the end"); // the first end counts
        const auto audio = queuedAudio(*recognition().request);
        ASSERT_EQ(audio.buffers.size(), 1u);
        EXPECT_TRUE(audio.ended);
        // When the input simply ran out, the failure stays empty although failAudio() named one
        // afterwards.
        EXPECT_EQ(audio.failure, failure);
        stop();
    }
}

TEST_F(SpeechCapture, StopWhileListeningAnswersTrueThenEndsAndSilencesLateResults)
{
    start();
    hear("hello");
    page.clear();
    stop();
    EXPECT_EQ(page, (PageLog{"resolve true", speechEnd}));
    EXPECT_TRUE(isIdle());
    EXPECT_TRUE(recognition().finished);

    // A late final result must add neither its text nor a second speech-end, and the ten seconds
    // after it would reveal a silence timer still running.
    hear("hello world", true);
    main.advance(10);
    EXPECT_EQ(page, (PageLog{"resolve true", speechEnd}));
}

// A stop sent while permissions are pending finds no session to end and does not cancel the start.
TEST_F(SpeechCapture, StopWhileAskingIsAnsweredAndListeningStillBegins)
{
    speech.holdAnswers = true;
    start();
    stop();
    EXPECT_EQ(page, PageLog{"resolve true"});
    answerAll();
    EXPECT_EQ(page, (PageLog{"resolve true", R"(resolve {"onDevice":true})"}));
    EXPECT_TRUE(engine.running);
}

TEST_F(SpeechCapture, OverlappingStartsAreBothAnsweredAndOnlyTheLaterIsHeard)
{
    speech.holdAnswers = true;
    start();
    start();
    answerAll();
    // Both starts are answered as begun, and no speech-end is sent for the one that was replaced.
    EXPECT_EQ(page, (PageLog{R"(resolve {"onDevice":true})", R"(resolve {"onDevice":true})"}));
    ASSERT_EQ(speech.recognitions.size(), 2u);
    EXPECT_TRUE(recognition(0).dropped);
    EXPECT_FALSE(recognition(1).dropped);

    page.clear();
    // Even a final result from the replaced task neither reaches the page nor ends the later
    // session.
    hear("earlier", true, 0);
    hear("later", false, 1);
    EXPECT_EQ(page, PageLog{R"(event {"final":false,"text":"later","type":"speech"})"});
    engine.tap(AudioBuffer{{7}, 16000});
    EXPECT_EQ(queuedAudio(*recognition(1).request).buffers.size(), 1u);
}

TEST_F(SpeechCapture, AStartWaitingForTheMicrophoneIsAnsweredOnlyByWhatComesFirst)
{
    constexpr auto begun = R"(resolve {"onDevice":true})";
    struct Case {
        const char* name;
        // What happens while the engine has not answered the star
        std::function<void()> meanwhile;
        PageLog page;
        bool listening; // a session runs afterwards, on a later start's task
    };
    // Declared before the cases because one of them captures it by reference; it is filled in anew
    // each round.
    platform::AudioEngine::Started firstAnswer;
    const Case cases[] = {
        {"the input works", [this] { answerStart(); }, {begun}, true},
        {"the input fails",
         [this] {
             engine.startFailure = "Could not open device";
             answerStart();
         },
         {couldNotStart}, false},
        {"the page stops", [this] { stop(); }, {"resolve true", begun, speechEnd}, false},
        {"the page starts again",
         [&] {
             // The waiting start is answered as begun and then ended before the new one is
             // answered, which gives begun, speech-end, begun.
             start();
             firstAnswer("Could not open device"); // the replaced start's, too late
             main.drain();
             answerStart();
         },
         {begun, speechEnd, begun}, true},
        {"the page goes away",
         [this] {
             // The start and stop are still answered, but the speech-end has no page to go to and
             // is missing from the expected log.
             web.reset();
             answerStart();
             stop();
         },
         {begun, "resolve true"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        speech = FakeSpeech{};
        engine = EngineState{.holdStart = true};
        page.clear();
        start();
        EXPECT_TRUE(page.empty()) << "answered before the engine";
        // No recognition task is created until the engine has answered.
        EXPECT_TRUE(speech.recognitions.empty());
        // Copied now, because an answer, a stop or another start clears or replaces the one in the
        // state.
        firstAnswer = engine.started;
        c.meanwhile();
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(engine.running, c.listening);
        EXPECT_EQ(!speech.recognitions.empty() && !speech.recognitions.back()->dropped, c.listening);

        // A late answer to a start that was answered, stopped or replaced
        // changes nothing.
        firstAnswer(std::nullopt);
        firstAnswer("Could not open device");
        main.drain();
        EXPECT_EQ(page, c.page);
        stop();
        // One case resets the recorder, so each round ends by giving the bridge a new one.
        web = std::make_shared<PageRecorder>(page);
        bridge->setWeb(web);
    }
}

TEST_F(SpeechCapture, TheSilenceCountsFromTheAnsweredStart)
{
    engine.holdStart = true;
    start();
    // Answered at 5 seconds, the start has until 13 to hear something, not until 8 as it would
    // counting from the request.
    advanceTo(5);
    answerStart();
    EXPECT_EQ(page, PageLog{R"(resolve {"onDevice":true})"});
    advanceTo(12.95);
    EXPECT_FALSE(isIdle());
    advanceTo(13.05);
    EXPECT_EQ(page, (PageLog{R"(resolve {"onDevice":true})", speechEnd}));
}

TEST_F(SpeechCapture, AnOverlappingStartTakesOneStillWaitingAsBegunAndReplacesIt)
{
    // Both starts pass their permissions before either engine start is answered.
    speech.holdAnswers = true;
    engine.holdStart = true;
    start();
    start();
    // The second start reaches the engine while the first still waits. The first is then answered
    // as begun and gets its recognition, which is why there is one reply and one task.
    answerAll();
    EXPECT_EQ(page, PageLog{R"(resolve {"onDevice":true})"});
    ASSERT_EQ(speech.recognitions.size(), 1u);

    // The later start fails: the earlier one, answered as begun, is ended.
    engine.startFailure = "Could not open device";
    // The only callback still waiting belongs to the later start, so the failure goes to that one.
    answerStart();
    EXPECT_EQ(page, (PageLog{R"(resolve {"onDevice":true})", couldNotStart, speechEnd}));
    EXPECT_TRUE(isIdle());
    EXPECT_TRUE(recognition(0).finished);
}

TEST_F(SpeechCapture, ANewStartEndsTheRunningSessionFirst)
{
    start();
    page.clear();
    start();
    // The old session's end comes before the new start's reply, so the page cannot take it for the
    // end of the new session.
    EXPECT_EQ(page, (PageLog{speechEnd, R"(resolve {"onDevice":true})"}));
    EXPECT_TRUE(recognition(0).finished);
    EXPECT_TRUE(engine.running);
}

} // namespace
} // namespace halvorn

namespace halvorn {
namespace {

TEST_F(SpeechCapture, EventTextReachesThePageUnchangedWhateverItHolds)
{
    // Quotes, a backslash, control characters and non-ASCII letters would break or change the
    // event if the text were put into the JSON unescaped.
    const std::string awkward = "she said \"stop\" \\ then\nleft — Åse, Ørjan & Zoë said 'å' \t/";
    start();
    answerAll();
    page.clear();
    hear(awkward);
    ASSERT_EQ(page.size(), 1u);
    // Drops the log's own prefix, leaving only the JSON.
    const auto event = platform::json::parse(std::string_view(page.front()).substr(std::string_view("event ").size()));
    ASSERT_TRUE(event);
    const auto* object = event->as<Object>();
    ASSERT_TRUE(object);
    // Compares the decoded text, so the test does not depend on which valid escapes the serializer
    // chooses.
    EXPECT_EQ(object->at("text"), platform::json::Value(awkward));
}

TEST_F(SpeechCapture, EventsAreDroppedOnceThePageIsGone)
{
    start();
    answerAll();
    page.clear();
    web.reset();
    hear("hello");
    stop();
    EXPECT_EQ(page, PageLog{"resolve true"}) << "replies still arrive; events have nowhere to go";
}

} // namespace
} // namespace halvorn
