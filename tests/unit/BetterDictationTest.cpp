/*
 * Plays the offer of better dictation through from the menu item to the end of a download, with a
 * fake desktop and a fake model source in place of the real ones. An offer either tells the
 * model's state at once or starts a survey; the test answers that survey, then the alert that
 * follows, and then moves the download along by hand. Each step is judged by the alerts and
 * progress windows the desktop holds and by the counts of surveys, downloads and live works. The
 * last test checks the byte counts' wording by itself.
 */
#include "shell/device/BetterDictation.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

using platform::ModelOffer;
using testing::FakeDesktop;
using testing::FakeDictationModels;
using State = platform::DictationModelStatus::State;

// Missing and total are equal, so by default nothing is in the cache yet; tests of a resumed or
// finished download copy this and lower missingBytes.
const ModelOffer baseModel{.model = "openai/whisper-base",
                           .host = "huggingface.co",
                           .cacheFolder = "~/.cache/huggingface/hub",
                           .totalBytes = 290'403'936,
                           .missingBytes = 290'403'936};

// The steps shared by the tests. A test that asks twice must answer the first alert and set
// models.surveys back to 0, because offeredAndAsked expects exactly one of each.
class BetterDictationOffer : public ::testing::Test {
protected:
    // The user chose the menu item and the hub described the model.
    void offeredAndAsked(const ModelOffer& offer = baseModel)
    {
        better.offer();
        // A failed ASSERT here leaves only this helper; the calling test runs on.
        ASSERT_EQ(models.surveys, 1);
        models.answerSurvey(offer);
        ASSERT_EQ(desktop.alerts.size(), 1u);
    }
    std::string lastAlert() const { return desktop.alerts.back().settings.message; }
    void answerAlert(std::size_t button)
    {
        // Taken out of the queue before it is answered, since the answer may itself raise an
        // alert. What the queue holds afterwards is therefore new.
        auto alert = std::move(desktop.alerts.front());
        desktop.alerts.pop_front();
        alert.answer(button);
    }

    FakeDesktop desktop;
    FakeDictationModels models;
    // Declared after the two fakes it is given, so it is built after them and destroyed before
    // them.
    BetterDictation better{desktop, models};
};

TEST_F(BetterDictationOffer, AModelThatNeedsNoDownloadIsOnlyTold)
{
    struct Case {
        State state;
        const char* message;
        const char* mentioned;
    };
    const Case cases[] = {
        {State::BuiltInChosen, "Better dictation is turned off", "[Dictation]"},
        {State::Present, "Better dictation is on", "openai/whisper-base"},
        {State::Incomplete, "The dictation model is incomplete", "openai/whisper-base lacks"},
        {State::NoEngine, "Better dictation can’t run on this computer", "libopenblas0-pthread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The alerts of this loop are never answered, so the last one is cleared to keep the count
        // at one.
        desktop.alerts.clear();
        models.current.state = c.state;
        better.offer();
        ASSERT_EQ(desktop.alerts.size(), 1u);
        EXPECT_EQ(lastAlert(), c.message);
        EXPECT_NE(desktop.alerts.back().settings.informativeText.find(c.mentioned), std::string::npos);
        EXPECT_EQ(models.surveys, 0) << "nothing is asked of the hub";
    }
    EXPECT_EQ(models.downloads, 0);
}

TEST_F(BetterDictationOffer, TheQuestionSaysWhatHowLargeFromWhereAndToWhere)
{
    offeredAndAsked();
    const auto& question = desktop.alerts.back().settings;
    EXPECT_EQ(question.message, "Download better dictation?");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Download", "Not Now"}));
    for (const char* told : {"openai/whisper-base", "290.4 MB download from huggingface.co",
                             "kept in ~/.cache/huggingface/hub", "never leaves"})
        EXPECT_NE(question.informativeText.find(told), std::string::npos) << told;
    // With everything missing, the total alone says it all; the remainder is named only when part
    // is already here.
    EXPECT_EQ(question.informativeText.find("still to come"), std::string::npos);
    EXPECT_EQ(models.downloads, 0) << "nothing is fetched before the answer";
}

TEST_F(BetterDictationOffer, NoOrNoAnswerFetchesNothing)
{
    // "Not Now", and the dialog closed without a button.
    for (const std::size_t button : {1u, 2u}) {
        // Button 1 is "Not Now"; 2 is one past the last button and stands for a closed dialog.
        SCOPED_TRACE(button);
        models.surveys = 0;
        offeredAndAsked();
        answerAlert(button);
        EXPECT_EQ(models.downloads, 0);
        EXPECT_TRUE(desktop.progress.empty());
        EXPECT_EQ(models.liveWorks, 0);
    }
}

TEST_F(BetterDictationOffer, YesShowsTheDownloadsProgressThenItsEnd)
{
    offeredAndAsked();
    answerAlert(0);
    ASSERT_EQ(models.downloads, 1);
    ASSERT_EQ(desktop.progress.size(), 1u);
    const auto window = desktop.progress.front();
    EXPECT_EQ(window->settings.message, "Downloading better dictation…");
    // What is already here is total less missing, 0 at the start.
    EXPECT_EQ(window->detail, "0 bytes of 290.4 MB");

    // 72,600,984 is exactly a quarter of 290,403,936.
    models.progress({.received = 72'600'984, .total = 290'403'936});
    EXPECT_DOUBLE_EQ(window->fraction, 0.25);
    EXPECT_EQ(window->detail, "72.6 MB of 290.4 MB");
    better.offer();
    EXPECT_EQ(models.surveys, 1) << "the menu item does nothing while a download is on its way";

    models.endDownload(std::nullopt);
    EXPECT_FALSE(window->open);
    // The question left the queue when it was answered, so this one alert is the news of the end.
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(lastAlert(), "Better dictation is ready");
    EXPECT_EQ(models.liveWorks, 0);
}

TEST_F(BetterDictationOffer, CancellingStopsTheDownloadAndTheNextOfferCountsWhatIsLeft)
{
    offeredAndAsked();
    answerAlert(0);
    const auto window = desktop.progress.front();
    window->cancel();
    EXPECT_EQ(models.liveWorks, 0) << "the download is stopped";
    EXPECT_FALSE(window->open);
    EXPECT_TRUE(desktop.alerts.empty()) << "a cancel is the user's own: nothing to tell";

    // The second round counts its own survey from zero.
    models.surveys = 0;
    auto resumed = baseModel;
    resumed.missingBytes = 100'000'000;
    offeredAndAsked(resumed);
    EXPECT_NE(desktop.alerts.back().settings.informativeText.find("290.4 MB download (100.0 MB of it still to come)"),
              std::string::npos);
    answerAlert(0);
    // 290,403,936 less the missing 100,000,000 leaves 190,403,936 bytes, so the new window starts
    // at 190.4 MB rather than at nothing.
    EXPECT_EQ(desktop.progress.back()->detail, "190.4 MB of 290.4 MB");
}

TEST_F(BetterDictationOffer, AFailureIsToldAndTheBuiltInRecogniserGoesOn)
{
    better.offer();
    // No offer, but a reason: the reason opens the alert's text and the sentence about the
    // built-in recogniser follows it.
    models.answerSurvey(std::nullopt, "Halvorn couldn’t reach huggingface.co (no route).");
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(lastAlert(), "Halvorn couldn’t find out about better dictation");
    EXPECT_EQ(desktop.alerts.back().settings.informativeText,
              "Halvorn couldn’t reach huggingface.co (no route). Dictation goes on with the built-in recogniser.");
    EXPECT_EQ(models.downloads, 0);
    // Clears the failure's alert away, or offeredAndAsked would count two.
    answerAlert(0);

    models.surveys = 0;
    offeredAndAsked();
    answerAlert(0);
    models.endDownload("The downloaded model.safetensors was damaged.");
    EXPECT_FALSE(desktop.progress.back()->open);
    EXPECT_EQ(lastAlert(), "Better dictation couldn’t be downloaded");
    EXPECT_NE(desktop.alerts.back().settings.informativeText.find("damaged. Dictation goes on with the built-in"),
              std::string::npos);
}

TEST_F(BetterDictationOffer, ADownloadTheEngineCannotRunIsNotCalledReady)
{
    offeredAndAsked();
    answerAlert(0);
    models.current.state = State::NoEngine; // the model arrived; OpenBLAS is not installed
    // The download itself ends without a failure; the state set above is what decides the message.
    models.endDownload(std::nullopt);
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(lastAlert(), "Better dictation can’t run on this computer");
    EXPECT_NE(desktop.alerts.back().settings.informativeText.find("Dictation goes on with the built-in recogniser."),
              std::string::npos);
}

TEST_F(BetterDictationOffer, AModelTheCacheHoldsWholeIsTakenWithoutAsking)
{
    auto cached = baseModel;
    cached.missingBytes = 0;
    // The steps are written out because offeredAndAsked would insist on a question, and none comes
    // here.
    better.offer();
    models.answerSurvey(cached);
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_EQ(models.downloads, 1);
}

TEST(ByteSize, WritesDecimalUnitsWithOneDecimal)
{
    // The unit is chosen after rounding: 999,949 is still 999.9 kB, but 999,950 would round to
    // 1000.0 kB and so becomes 1.0 MB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},           {999, "999 bytes"},     {1000, "1.0 kB"},
        {2500, "2.5 kB"},        {999'949, "999.9 kB"},   {999'950, "1.0 MB"},    {290'403'936, "290.4 MB"},
        {967'000'000, "967.0 MB"}, {1'000'000'000, "1.0 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(byteSize(bytes), text) << bytes;
}

} // namespace
} // namespace halvorn
