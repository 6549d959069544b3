// What keeps a page from trapping the user or leaving the window blank:
// alerts and downloads a page starts one after another can be stopped, a page whose web
// process keeps ending is reloaded ever more slowly, and a server page that
// cannot be loaded is replaced by a message.
#include "shell/ui/PageAlerts.h"
#include "shell/ui/PageDownloads.h"
#include "shell/ui/ReloadPacing.h"
#include "shell/ui/WindowSpec.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

using platform::LoadFailure;
using platform::Url;

class PageRecovery : public ::testing::Test {
protected:
    PageRecovery()
    {
        shell.delegate->applicationDidFinishLaunching();
        // The start-up worker finds no hub and asks for one: its question
        // comes first, so that it never lands among the page's alerts.
        EXPECT_TRUE(shell.pumpUntil([this] { return !shell.desktop.alerts.empty(); }));
        shell.delegate->open(*Url::parse("http://127.0.0.1:8123/?t=A"));
        web = shell.desktop.web;
    }

    // The page calls alert(); answers whether its script went on at once,
    // without a sheet.
    bool alertAnsweredUnshown()
    {
        // The answer may come after this returns, when the test answers the sheet.
        const auto answered = std::make_shared<bool>(false);
        const auto shown = shell.desktop.alerts.size();
        shell.delegate->runAlert("x", [answered] { *answered = true; });
        return *answered && shell.desktop.alerts.size() == shown;
    }
    std::vector<std::string> lastAlertButtons() const { return shell.desktop.alerts.back().settings.buttons; }
    void answerLastAlert(std::size_t button) { shell.desktop.alerts.back().answer(button); }

    testing::ShellFixture shell;
    std::shared_ptr<testing::FakeWebView> web;
};

const std::vector<std::string> plainAlert{};
const std::vector<std::string> stoppableAlert{"OK", "Don’t Show More Alerts"};

TEST_F(PageRecovery, AlertsInQuickSuccessionCanBeStoppedUntilTheNextPage)
{
    // The first two of a run are plain; from the third on each can stop the run.
    for (const auto& buttons : {plainAlert, plainAlert, stoppableAlert, stoppableAlert}) {
        EXPECT_FALSE(alertAnsweredUnshown());
        EXPECT_EQ(lastAlertButtons(), buttons);
        shell.main.advance(2.9);
        answerLastAlert(0);
        shell.main.advance(2.9);
    }
    EXPECT_FALSE(alertAnsweredUnshown());
    answerLastAlert(1);
    for (int alert = 0; alert < 3; ++alert)
        EXPECT_TRUE(alertAnsweredUnshown()) << "a stopped page's alerts are answered at once";

    shell.showPage("http://127.0.0.1:8123/?t=A");
    EXPECT_FALSE(alertAnsweredUnshown()) << "the next page's alerts are shown";
    EXPECT_EQ(lastAlertButtons(), plainAlert);
}

TEST_F(PageRecovery, AlertsThatComeApartNeverOfferToStop)
{
    for (int alert = 0; alert < 5; ++alert) {
        EXPECT_FALSE(alertAnsweredUnshown());
        EXPECT_EQ(lastAlertButtons(), plainAlert) << "alert " << alert;
        // Closing the sheet without a button answers it like its OK.
        answerLastAlert(alert % 2 == 0 ? 0 : 1);
        shell.main.advance(InterruptionRun::runGap);
    }
}

TEST_F(PageRecovery, AStopChosenAfterThePageChangedDoesNotSilenceTheNextPage)
{
    for (int alert = 0; alert < 3; ++alert) {
        alertAnsweredUnshown();
        if (alert < 2)
            answerLastAlert(0);
    }
    ASSERT_EQ(lastAlertButtons(), stoppableAlert);
    shell.showPage("http://127.0.0.1:8123/?t=A");
    answerLastAlert(1);
    EXPECT_FALSE(alertAnsweredUnshown());
    EXPECT_EQ(lastAlertButtons(), plainAlert) << "the new page starts a run of its own";
}

TEST_F(PageRecovery, AReloadClosesThePagesAlertFirstSoThatThePageGoesOn)
{
    shell.showPage("http://127.0.0.1:8123/?t=A");
    std::optional<int> reloadsWhenAnswered;
    shell.delegate->runAlert("x", [&] { reloadsWhenAnswered = web->reloads; });
    shell.desktop.performMenu(platform::MenuCommand::ReloadPage, std::nullopt);
    EXPECT_EQ(reloadsWhenAnswered, 0) << "the alert was not answered before the reload";
    EXPECT_FALSE(shell.desktop.alerts.back().isOpen());
    EXPECT_EQ(web->reloads, 1);
}

TEST_F(PageRecovery, TheAlertsOfAPageCloseWithItsWebProcess)
{
    shell.showPage("http://127.0.0.1:8123/?t=A");
    struct Case {
        platform::ProcessEnd end;
        int reloads; // a process ended on purpose is brought back by the reload that ended it
    };
    for (const auto& c : {Case{platform::ProcessEnd::Crashed, 1}, Case{platform::ProcessEnd::Requested, 0}}) {
        for (int end = 0; end < 3; ++end) {
            const int before = web->reloads;
            bool answered = false;
            shell.delegate->runAlert("x", [&] { answered = true; });
            shell.delegate->webContentProcessDidTerminate(c.end);
            EXPECT_TRUE(answered);
            EXPECT_EQ(web->reloads - before, c.reloads);
            shell.showPage("http://127.0.0.1:8123/?t=A");
            shell.main.advance(ReloadPacing::calm);
        }
    }
    const auto openSheets = std::count_if(shell.desktop.alerts.begin(), shell.desktop.alerts.end(), [](const auto& alert) {
        return alert.settings.placement == platform::AlertPlacement::Sheet && alert.isOpen();
    });
    EXPECT_EQ(openSheets, 0) << "sheets of a page that is gone are still open";
}

// The page's downloads: each asks the shell where to save, and remembers its answer.
class DownloadRuns : public PageRecovery {
protected:
    struct Download {
        bool answered = false;
        std::optional<std::string> path;
    };
    std::shared_ptr<Download> download(const char* name = "report.pdf")
    {
        auto asked = std::make_shared<Download>();
        shell.delegate->decideDownloadDestination(Url::parse("http://127.0.0.1:8123/#/briefs"), name,
                                                  [asked](std::optional<std::string> path) {
                                                      asked->answered = true;
                                                      asked->path = std::move(path);
                                                  });
        return asked;
    }
    std::optional<std::string> lastCheckBox() const { return shell.desktop.saveChoosers.back().settings.checkBox; }
    void answerLastChooser(std::optional<std::string> path, bool checked = false)
    {
        shell.desktop.saveChoosers.back().close({.path = std::move(path), .checked = checked});
    }
};

const std::optional<std::string> noCheckBox;
const std::optional<std::string> stopCheckBox = "Don’t Offer More Downloads";

TEST_F(DownloadRuns, ComeOneAtATimeAndFromTheThirdOfARunCanBeStoppedUntilTheNextPage)
{
    // A flood of downloads: one chooser at a time, each after the one before is answered.
    std::vector<std::shared_ptr<Download>> flood;
    for (int n = 0; n < 6; ++n)
        flood.push_back(download(("file" + std::to_string(n) + ".txt").c_str()));
    ASSERT_EQ(shell.desktop.saveChoosers.size(), 1u);
    EXPECT_EQ(shell.desktop.saveChoosers.back().settings.suggestedName, "file0.txt");
    EXPECT_EQ(lastCheckBox(), noCheckBox);

    answerLastChooser("/home/me/Downloads/file0.txt");
    EXPECT_EQ(flood[0]->path, "/home/me/Downloads/file0.txt");
    ASSERT_EQ(shell.desktop.saveChoosers.size(), 2u) << "the next waited for the answer";
    EXPECT_EQ(shell.desktop.saveChoosers.back().settings.suggestedName, "file1.txt");
    EXPECT_EQ(lastCheckBox(), noCheckBox);
    shell.main.advance(2.9);
    answerLastChooser(std::nullopt);
    ASSERT_EQ(shell.desktop.saveChoosers.size(), 3u);
    EXPECT_EQ(lastCheckBox(), stopCheckBox) << "the third of a run offers to stop";
    EXPECT_EQ(shell.desktop.saveChoosers.back().settings.placement, platform::AlertPlacement::Sheet);
    answerLastChooser(std::nullopt);
    ASSERT_EQ(shell.desktop.saveChoosers.size(), 4u);
    EXPECT_EQ(lastCheckBox(), stopCheckBox);

    // Ticked, whichever way the chooser closes: this download is saved, the
    // waiting ones and all that come later are refused unasked.
    answerLastChooser("/home/me/Downloads/file3.txt", true);
    EXPECT_EQ(flood[3]->path, "/home/me/Downloads/file3.txt");
    for (int n = 4; n < 6; ++n) {
        EXPECT_TRUE(flood[n]->answered) << n;
        EXPECT_FALSE(flood[n]->path) << n;
    }
    EXPECT_FALSE(download()->path);
    EXPECT_EQ(shell.desktop.saveChoosers.size(), 4u) << "no chooser for a stopped page";

    shell.showPage("http://127.0.0.1:8123/?t=A");
    const auto next = download();
    EXPECT_FALSE(next->answered) << "the next page's downloads ask again";
    ASSERT_EQ(shell.desktop.saveChoosers.size(), 5u);
    EXPECT_EQ(lastCheckBox(), noCheckBox);
}

TEST_F(DownloadRuns, ThatComeApartNeverOfferToStop)
{
    for (int n = 0; n < 5; ++n) {
        download();
        EXPECT_EQ(lastCheckBox(), noCheckBox) << "download " << n;
        // A tick the chooser never offered stops nothing.
        answerLastChooser(std::nullopt, true);
        shell.main.advance(InterruptionRun::runGap);
    }
    EXPECT_FALSE(download()->answered);
}

TEST_F(DownloadRuns, AStopChosenAfterThePageChangedDoesNotStopTheNextPage)
{
    for (int n = 0; n < 3; ++n) {
        download();
        if (n < 2)
            answerLastChooser(std::nullopt);
    }
    ASSERT_EQ(lastCheckBox(), stopCheckBox);
    shell.showPage("http://127.0.0.1:8123/?t=A");
    answerLastChooser(std::nullopt, true);
    EXPECT_FALSE(download()->answered);
    EXPECT_EQ(lastCheckBox(), noCheckBox) << "the new page starts a run of its own";
}

// Waits for a reload after the `before`th, and loads the page again as
// WebKit would; answers how long that took.
double waitForReload(testing::ShellFixture& shell, testing::FakeWebView& web, int before)
{
    double waited = 0;
    while (web.reloads == before && waited < 120) {
        shell.main.advance(0.25);
        waited += 0.25;
    }
    EXPECT_EQ(web.reloads, before + 1) << "one reload for each end";
    shell.showPage("http://127.0.0.1:8123/?t=A");
    return waited;
}

// The page's web process ends `lived` seconds after the page was last
// reloaded; answers how long the page then waits for its reload.
double waitAfterEnd(testing::ShellFixture& shell, testing::FakeWebView& web, double lived)
{
    shell.main.advance(lived);
    const int before = web.reloads;
    shell.delegate->webContentProcessDidTerminate(platform::ProcessEnd::Crashed);
    return waitForReload(shell, web, before);
}

TEST_F(PageRecovery, AProcessThatKeepsEndingIsReloadedLaterEachTime)
{
    shell.showPage("http://127.0.0.1:8123/?t=A");
    struct End {
        double lived;  // seconds since the reload before
        double waited; // until its own reload
    };
    const std::vector<End> ends{
        {0, 0},        // an end out of the blue: at once
        {0.5, 1},      // again soon after the reload: 1 s, then twice as long each time
        {0.5, 2},   {0.5, 4}, {0.5, 8}, {9.5, 16},
        {0.5, 30},     // never longer than 30 s
        {0.5, 30},
        {20, 30},      // neither soon nor calm: the pace is kept
        {60, 0},       // a minute of calm: at once again
        {0.5, 1},
    };
    for (std::size_t i = 0; i < ends.size(); ++i)
        EXPECT_EQ(waitAfterEnd(shell, *web, ends[i].lived), ends[i].waited) << "end " << i;
}

TEST_F(PageRecovery, AnEndWhileAReloadWaitsIsBroughtBackByThatReload)
{
    shell.showPage("http://127.0.0.1:8123/?t=A");
    waitAfterEnd(shell, *web, 0);
    shell.main.advance(0.5);
    shell.delegate->webContentProcessDidTerminate(platform::ProcessEnd::Crashed);
    shell.delegate->webContentProcessDidTerminate(platform::ProcessEnd::Crashed);
    waitForReload(shell, *web, 1);
    shell.main.advance(ReloadPacing::longestDelay * 2);
    EXPECT_EQ(web->reloads, 2);
}

TEST_F(PageRecovery, AServerPageThatCannotBeLoadedIsReplacedByAMessageUntilOneLoads)
{
    const auto own = Url::parse("http://127.0.0.1:8123/?t=A");
    struct Case {
        std::optional<Url> failed;
        LoadFailure failure;
        bool message;
    };
    const std::vector<Case> cases{
        {own, LoadFailure::Failed, true},
        {Url::parse("http://127.0.0.1:8123/#/teams"), LoadFailure::Failed, true},
        {own, LoadFailure::Cancelled, false}, // a navigation refused or replaced
        {Url::parse("about:nothing"), LoadFailure::Failed, false},
        {Url::parse("http://127.0.0.1:9000/"), LoadFailure::Failed, false},
        {std::nullopt, LoadFailure::Failed, false},
    };
    for (const auto& c : cases) {
        shell.desktop.windowMessage.reset();
        shell.delegate->loadStarted();
        shell.delegate->loadFailed(c.failed, c.failure);
        shell.delegate->loadFinished();
        EXPECT_EQ(shell.desktop.windowMessage.has_value(), c.message) << (c.failed ? c.failed->text() : "no address");
    }
    EXPECT_EQ(shell.desktop.windowMessage, std::nullopt);

    shell.delegate->loadFailed(own, LoadFailure::Failed);
    EXPECT_EQ(shell.desktop.windowMessage, "Halvorn couldn’t reach its page.\nChoose Go › Reload to try again.");
    web->current = Url::parse("about:blank");
    shell.delegate->loadFinished();
    EXPECT_TRUE(shell.desktop.windowMessage) << "only a server page takes the message's place";
    web->current = own;
    shell.delegate->loadStarted();
    shell.delegate->loadCommitted(own);
    shell.delegate->loadFinished();
    EXPECT_FALSE(shell.desktop.windowMessage);

    // With the page shown, a navigation of its own that fails leaves it be.
    shell.delegate->loadStarted();
    shell.delegate->loadFailed(Url::parse("https://127.0.0.1:8123/"), LoadFailure::Failed);
    shell.delegate->loadFinished();
    EXPECT_FALSE(shell.desktop.windowMessage) << "the message hides a live page";
}

} // namespace
} // namespace halvorn
