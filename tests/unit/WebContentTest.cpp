/*
 * Checks what the shell answers when its page asks for a pop-up, a download, the camera, a file
 * picker or an alert. The first three tests put tables of cases to the deciding functions; pop-ups
 * and the camera are judged against the server's address, which may not be known yet. The Answers
 * tests send such requests through the delegate once it has that address, and read the outcome
 * from the fake desktop and web view. Choosers and alerts stay open until a test calls their
 * stored answer, so it can see that nothing is settled before the user acts.
 */
#include "shell/ui/WebContent.h"
#include "platform/UserFolders.h"
#include "platform/Utf8.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvorn {
namespace {

using platform::CaptureType;
using platform::PermissionDecision;
using platform::Url;

TEST(Popups, ReplaceThePageOrGoToTheDesktopsRule)
{
    const auto base = Url::parse("http://127.0.0.1:8123/");
    constexpr auto Ignore = PopupVerdict::Ignore, Load = PopupVerdict::LoadInPage,
                   Offer = PopupVerdict::OfferToDesktop;
    struct Case {
        const char* url;
        PopupVerdict before, after; // the server's address not known yet, and known
    };
    // Host and port decide, not the scheme: https on port 8123 still loads in the page, while port
    // 9000 on the same host is offered to the desktop. Before the server's address is known, even
    // its own page is only offered.
    const std::vector<Case> cases{
        {"http://127.0.0.1:8123/#/teams", Offer, Load},
        {"https://127.0.0.1:8123/", Offer, Load},
        {"http://127.0.0.1:9000/", Offer, Offer},
        {"https://example.org/", Offer, Offer},
        {"file:///etc/passwd", Offer, Offer},
        // Blank pop-ups are dropped, even while "about" pages count as own.
        {"about:blank", Ignore, Ignore},
        {"about:srcdoc", Ignore, Ignore},
        // Text whose scheme is not well formed is no URL at all.
        {"a_b:x", Ignore, Ignore},
        {"1ab:x", Ignore, Ignore},
        {"-ab:x", Ignore, Ignore},
        {"Åb:x", Ignore, Ignore},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(popupVerdict(Url::parse(c.url), std::nullopt), c.before) << c.url << " before the server is known";
        EXPECT_EQ(popupVerdict(Url::parse(c.url), base), c.after) << c.url;
    }
    // A request without a URL is dropped like a blank one.
    EXPECT_EQ(popupVerdict(std::nullopt, base), Ignore);
}

TEST(Downloads, OfferAPlainFileNameOfThePagesSuggestion)
{
    const std::string longStem(300, 'x');
    // These are 400 bytes, and the extension leaves 251 of the 255 for them. That is an odd
    // number, so a cut made by bytes alone would split a letter; at most 125 letters fit.
    const std::string longLetters = [] {
        std::string letters;
        for (int n = 0; n < 200; ++n)
            letters += "å"; // two bytes each
        return letters;
    }();
    struct Case {
        std::string suggested;
        std::string offered;
    };
    // Folders go first, whichever way the slashes lean, and then leading dots: ../../.bashrc
    // becomes .bashrc and then bashrc. If nothing is left, the name is download. A control
    // character is replaced and not removed, so the dot in the name with a line feed in front is
    // no longer the first character and stays. A two-byte control gives one underscore, while
    // stray bytes give one each.
    const std::vector<Case> cases{
        {"report.pdf", "report.pdf"},
        {"Årsrapport 2024 (endelig).pdf", "Årsrapport 2024 (endelig).pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\Startup\\run.bat", "run.bat"},
        {"folder/", "download"},
        {".hidden", "hidden"},
        {"...", "download"},
        {"..", "download"},
        {"", "download"},
        {"evil\n.sh", "evil_.sh"},
        {"tab\there\r.txt", "tab_here_.txt"},
        {"del\x7f.txt", "del_.txt"},
        {"c1\xc2\x85line.txt", "c1_line.txt"},
        {"\n.profile", "_.profile"},
        {"not utf-8 \xff\xfe.txt", "not utf-8 __.txt"},
        {longStem + ".tar.gz", std::string(252, 'x') + ".gz"},
        {longStem + ".a-very-long-extension-indeed", longStem.substr(0, 255)},
    };
    // A long name keeps a short last extension: three bytes for .gz leave 252 for the stem, and
    // .tar is lost with the rest. The 29 bytes of the very long extension are not kept, and that
    // name is simply cut at 255.
    for (const auto& c : cases)
        EXPECT_EQ(downloadFileName(c.suggested), c.offered) << c.suggested;

    const auto cut = downloadFileName(longLetters + ".txt");
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with(".txt"));
    EXPECT_TRUE(platform::utf8::isValid(cut)) << "cut between characters, never inside one";
}

TEST(CameraPermission, IsForTheServersOwnPageAndTheCameraAlone)
{
    const auto base = Url::parse("http://127.0.0.1:8123/");
    struct Case {
        const char* origin;
        CaptureType type;
        PermissionDecision decision;
    };
    // As with pop-ups the scheme does not matter, but the host must be written the same way, so
    // localhost is not 127.0.0.1. A request for camera and microphone together is refused whole,
    // not narrowed to the camera.
    const std::vector<Case> cases{
        {"http://127.0.0.1:8123/#/profile", CaptureType::Camera, PermissionDecision::Grant},
        {"https://127.0.0.1:8123/", CaptureType::Camera, PermissionDecision::Grant},
        {"http://127.0.0.1:8123/", CaptureType::Microphone, PermissionDecision::Deny},
        {"http://127.0.0.1:8123/", CaptureType::CameraAndMicrophone, PermissionDecision::Deny},
        {"http://localhost:8123/", CaptureType::Camera, PermissionDecision::Deny},
        {"http://127.0.0.1:9000/", CaptureType::Camera, PermissionDecision::Deny},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captureDecision(Url::parse(c.origin), base, c.type), c.decision) << c.origin;
    EXPECT_EQ(captureDecision(base, std::nullopt, CaptureType::Camera), PermissionDecision::Deny)
        << "nothing is granted before the server is known";

    // A base address without a port counts as port 0, as does an origin on
    // its scheme's default port.
    const auto portless = Url::parse("http://127.0.0.1/");
    EXPECT_EQ(captureDecision(Url::parse("http://127.0.0.1/"), portless, CaptureType::Camera), PermissionDecision::Grant);
    EXPECT_EQ(captureDecision(Url::parse("http://127.0.0.1:0/"), portless, CaptureType::Camera), PermissionDecision::Grant);
    // Port 0 is no wildcard; an origin with a port of its own does not match it.
    EXPECT_EQ(captureDecision(Url::parse("http://127.0.0.1:8123/"), portless, CaptureType::Camera), PermissionDecision::Deny);
}

class Answers : public ::testing::Test {
protected:
    // Launches the shell and gives it the server's address, so that each request has something to
    // be judged against.
    Answers()
    {
        shell.delegate->applicationDidFinishLaunching();
        shell.delegate->open(*Url::parse("http://127.0.0.1:8123/?t=A"));
        web = shell.desktop.web;
        // Loads caused by the set-up are forgotten, so a test sees only those its own requests
        // cause.
        web->loads.clear();
    }
    testing::ShellFixture shell;
    std::shared_ptr<testing::FakeWebView> web;
};

TEST_F(Answers, PopupsNeverMakeASecondWindow)
{
    // Three requests end in three ways. The server's page loads in the one window, the other site
    // goes to the desktop even though a script asked, and the file URL shows up in neither list,
    // although popupVerdict gives it the same verdict as the site.
    shell.delegate->createWebView(Url::parse("http://127.0.0.1:8123/#/library"), platform::StartedBy::UserGesture);
    shell.delegate->createWebView(Url::parse("https://example.org/"), platform::StartedBy::Script);
    shell.delegate->createWebView(Url::parse("file:///etc/passwd"), platform::StartedBy::UserGesture);
    EXPECT_EQ(web->loads, (std::vector<std::string>{"http://127.0.0.1:8123/#/library"}));
    shell.delegate->loadStarted();
    // No end of the load is reported, so reaching the limit must stop it, and only once.
    shell.main.advance(PageLoads::limit);
    EXPECT_EQ(web->stops, 1) << "a pop-up's load has the shell's time limit";
    EXPECT_EQ(shell.desktop.opened, (std::vector<std::string>{"https://example.org/"}));
}

TEST_F(Answers, DownloadsOfTheServersPagesAskWhereToSave)
{
    // An empty entry is a refusal and an empty list means no answer yet, so the two can be told
    // apart.
    std::vector<std::optional<std::string>> answers;
    const auto answered = [&answers](std::optional<std::string> path) { answers.push_back(std::move(path)); };

    shell.delegate->decideDownloadDestination(Url::parse("http://127.0.0.1:8123/#/briefs"), "../../.bashrc", answered);
    ASSERT_EQ(shell.desktop.saveChoosers.size(), 1u);
    const auto& chooser = shell.desktop.saveChoosers.back();
    // The page's suggestion reaches the chooser only in its plain form, without folders or the
    // leading dot.
    EXPECT_EQ(chooser.settings.suggestedName, "bashrc");
    EXPECT_EQ(chooser.settings.startFolder, platform::downloadsFolder());
    EXPECT_EQ(chooser.settings.placement, platform::AlertPlacement::Sheet);
    EXPECT_TRUE(answers.empty()) << "the download waits for the user";
    // The same stored answer is called twice, to see both a chosen path and a cancelled chooser
    // passed on.
    chooser.answer("/home/me/Downloads/bashrc");
    chooser.answer(std::nullopt);
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/home/me/Downloads/bashrc", std::nullopt}))
        << "the chosen path, or nothing for a cancelled chooser";

    // A page that is not the server's saves nothing and asks nobody.
    answers.clear();
    // The last of these differs from the server only in its port. With the request that names no
    // page, four are refused, each at once, and the number of choosers stays at the one from
    // above.
    for (const char* page : {"https://example.org/", "about:blank", "http://127.0.0.1:9999/"})
        shell.delegate->decideDownloadDestination(Url::parse(page), "x.txt", answered);
    shell.delegate->decideDownloadDestination(std::nullopt, "x.txt", answered);
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>(4, std::nullopt)));
    EXPECT_EQ(shell.desktop.saveChoosers.size(), 1u);
}

TEST_F(Answers, FilePickersAndAlerts)
{
    std::optional<std::vector<std::string>> picked;
    // The first argument says whether several files may be chosen, and must come through to the
    // chooser's settings.
    shell.delegate->runOpenPanel(true, [&](auto files) { picked = std::move(files); });
    ASSERT_FALSE(shell.desktop.choosers.empty());
    const auto& picker = shell.desktop.choosers.back().settings;
    EXPECT_TRUE(picker.allowsMultipleSelection);
    EXPECT_FALSE(picker.chooseFolders);
    EXPECT_EQ(picker.placement, platform::AlertPlacement::Sheet);
    shell.desktop.choosers.back().answer(std::nullopt);
    EXPECT_FALSE(picked) << "a cancelled picker leaves the input as it was";

    bool dismissed = false;
    shell.delegate->runAlert("Saved.", [&] { dismissed = true; });
    const auto& alert = shell.desktop.alerts.back();
    EXPECT_EQ(alert.settings.message, "Saved.");
    EXPECT_TRUE(alert.settings.buttons.empty()) << "the platform's one default button";
    EXPECT_EQ(alert.settings.placement, platform::AlertPlacement::Sheet);
    EXPECT_FALSE(dismissed) << "the page waits until the alert is dismissed";
    alert.answer(0);
    EXPECT_TRUE(dismissed);
}

} // namespace
} // namespace halvorn
