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

TEST(Popups, ReplaceThePageOrOpenOutsideOnlyWhatIsSafeToHandOn)
{
    const auto base = Url::parse("http://127.0.0.1:8123/");
    // What GIO's default VFS serves on a desktop with GVfs.
    const std::vector<std::string> gvfs{"file", "resource", "trash", "computer", "network", "recent", "burn",
                                        "admin", "archive", "mtp", "gphoto2", "afc", "google-drive", "ftps",
                                        "smb", "sftp", "dav", "davs", "ftp", "cdda", "dns-sd", "afp", "nfs"};
    constexpr auto Ignore = PopupVerdict::Ignore, Load = PopupVerdict::LoadInPage, Hand = PopupVerdict::HandToSystem;
    struct Case {
        const char* url;
        PopupVerdict byGesture, byScript;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8123/#/teams", Load, Load},
        {"about:blank", Ignore, Ignore},
        {"https://example.org/", Hand, Hand},
        {"http://example.org/", Hand, Hand},
        {"mailto:a@b.org", Hand, Hand},
        // Ordinary applications' schemes go on only when the user asked.
        {"zoommtg://zoom.us/join?confno=1", Hand, Ignore},
        {"tel:+4712345678", Hand, Ignore},
        {"sms:+4712345678", Hand, Ignore},
        {"vscode://file/home/me/.bashrc", Hand, Ignore},
        {"magnet:?xt=urn:btih:0", Hand, Ignore},
        {"X-Custom+App.v2:go", Hand, Ignore},
        // Local content, help pages, page-only URLs and remote shells, never.
        {"file:///usr/bin/xterm", Ignore, Ignore},
        {"smb://server/share/run.desktop", Ignore, Ignore},
        {"search-ms:query=x", Ignore, Ignore},
        {"help:///etc/hostname", Ignore, Ignore},
        {"ghelp:///etc/hostname", Ignore, Ignore},
        {"man:bash", Ignore, Ignore},
        {"info:bash", Ignore, Ignore},
        {"resource:///org/gtk/x", Ignore, Ignore},
        {"ssh://host", Ignore, Ignore},
        {"telnet://host", Ignore, Ignore},
        {"vnc://host", Ignore, Ignore},
        {"rdp://host", Ignore, Ignore},
        {"javascript:alert(1)", Ignore, Ignore},
        {"data:text/html,x", Ignore, Ignore},
        {"blob:http://127.0.0.1:8123/uuid", Ignore, Ignore},
        {"view-source:http://127.0.0.1:8123/", Ignore, Ignore},
        // Scheme names are case-insensitive: capitals change nothing.
        {"FILE:///usr/bin/xterm", Ignore, Ignore},
        {"Ssh://host", Ignore, Ignore},
        {"TRASH:///", Ignore, Ignore},
        // Whatever the desktop's virtual file system serves, never.
        {"trash:///", Ignore, Ignore},
        {"admin:///etc/hostname", Ignore, Ignore},
        {"ftps://host/x", Ignore, Ignore},
        {"archive://x", Ignore, Ignore},
        {"recent:///", Ignore, Ignore},
        {"network:///", Ignore, Ignore},
        {"computer:///", Ignore, Ignore},
        {"mtp://phone/", Ignore, Ignore},
        {"gphoto2://camera/", Ignore, Ignore},
        {"afc://phone/", Ignore, Ignore},
        {"google-drive://me/", Ignore, Ignore},
        {"burn:///", Ignore, Ignore},
        // Text whose scheme is not well formed is no URL at all.
        {"a_b:x", Ignore, Ignore},
        {"1ab:x", Ignore, Ignore},
        {"-ab:x", Ignore, Ignore},
        {"Åb:x", Ignore, Ignore},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.url);
        EXPECT_EQ(popupVerdict(url, base, platform::StartedBy::UserGesture, gvfs), c.byGesture) << c.url << " by gesture";
        EXPECT_EQ(popupVerdict(url, base, platform::StartedBy::Script, gvfs), c.byScript) << c.url << " by script";
    }
    EXPECT_EQ(popupVerdict(std::nullopt, base, platform::StartedBy::UserGesture, gvfs), Ignore);
    EXPECT_EQ(popupVerdict(Url::parse("http://127.0.0.1:8123/"), std::nullopt, platform::StartedBy::Script, gvfs), Hand)
        << "before the server is known its address is not own yet";
    EXPECT_EQ(popupVerdict(Url::parse("trash:///"), base, platform::StartedBy::UserGesture, {"file", "resource"}), Hand)
        << "a desktop whose file system does not serve a scheme has nothing of its own behind it";
}

TEST(Downloads, OfferAPlainFileNameOfThePagesSuggestion)
{
    const std::string longStem(300, 'x');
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
    EXPECT_EQ(captureDecision(Url::parse("http://127.0.0.1:8123/"), portless, CaptureType::Camera), PermissionDecision::Deny);
}

class Answers : public ::testing::Test {
protected:
    Answers()
    {
        shell.delegate->applicationDidFinishLaunching();
        shell.delegate->open(*Url::parse("http://127.0.0.1:8123/?t=A"));
        web = shell.desktop.web;
        web->loads.clear();
    }
    testing::ShellFixture shell;
    std::shared_ptr<testing::FakeWebView> web;
};

TEST_F(Answers, PopupsNeverMakeASecondWindow)
{
    shell.delegate->createWebView(Url::parse("http://127.0.0.1:8123/#/library"), platform::StartedBy::UserGesture);
    shell.delegate->createWebView(Url::parse("https://example.org/"), platform::StartedBy::Script);
    shell.delegate->createWebView(Url::parse("file:///etc/passwd"), platform::StartedBy::UserGesture);
    EXPECT_EQ(web->loads, (std::vector<std::string>{"http://127.0.0.1:8123/#/library"}));
    shell.delegate->loadStarted();
    shell.main.advance(PageLoads::limit);
    EXPECT_EQ(web->stops, 1) << "a pop-up's load has the shell's time limit";
    EXPECT_EQ(shell.desktop.opened, (std::vector<std::string>{"https://example.org/"}));
}

TEST_F(Answers, EveryRoadToTheDesktopSharesOneLimit)
{
    std::filesystem::create_directories(shell.supportDir());
    const auto link = [this](int n) { return "https://example.org/" + std::to_string(n); };
    // A burst of five over the three roads, then nothing until time passes.
    for (int n = 0; n < 3; ++n)
        shell.delegate->decidePolicy(Url::parse(link(n)), platform::NavigationKind::LinkClick);
    shell.delegate->createWebView(Url::parse(link(3)), platform::StartedBy::Script);
    shell.delegate->didReceiveScriptMessage(platform::MessageFrame::Main,
                                            platform::json::parse(R"({"open":")" + link(4) + R"("})"));
    for (int n = 5; n < 50; ++n)
        shell.delegate->createWebView(Url::parse(link(n)), platform::StartedBy::Script);
    EXPECT_EQ(shell.desktop.opened.size(), 5u);

    // Two a second after that, a fraction carried over; a quiet spell gives a
    // whole burst again, never more.
    shell.main.advance(0.25);
    shell.delegate->decidePolicy(Url::parse(link(50)), platform::NavigationKind::LinkClick);
    EXPECT_EQ(shell.desktop.opened.size(), 5u) << "half a hand-off is not one";
    shell.main.advance(0.25);
    shell.delegate->decidePolicy(Url::parse(link(51)), platform::NavigationKind::LinkClick);
    shell.delegate->decidePolicy(Url::parse(link(52)), platform::NavigationKind::LinkClick);
    EXPECT_EQ(shell.desktop.opened.back(), link(51));
    shell.main.advance(60);
    for (int n = 53; n < 60; ++n)
        shell.delegate->decidePolicy(Url::parse(link(n)), platform::NavigationKind::LinkClick);
    EXPECT_EQ(shell.desktop.opened.size(), 11u);

    // The user's own request for the guide is not a page's hand-off.
    std::filesystem::create_directories(shell.home.path() / "Documents/Halvorn/app/server.py");
    shell.delegate->openGuide();
    EXPECT_EQ(shell.desktop.opened.size(), 12u);

    std::ifstream file(shell.supportDir() / "app.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << "the drops are told once";
    EXPECT_TRUE(lines[0].ends_with(std::string(handOffsDropped))) << lines[0];
}

TEST_F(Answers, DownloadsOfTheServersPagesAskWhereToSave)
{
    std::vector<std::optional<std::string>> answers;
    const auto answered = [&answers](std::optional<std::string> path) { answers.push_back(std::move(path)); };

    shell.delegate->decideDownloadDestination(Url::parse("http://127.0.0.1:8123/#/briefs"), "../../.bashrc", answered);
    ASSERT_EQ(shell.desktop.saveChoosers.size(), 1u);
    const auto& chooser = shell.desktop.saveChoosers.back();
    EXPECT_EQ(chooser.settings.suggestedName, "bashrc");
    EXPECT_EQ(chooser.settings.startFolder, platform::downloadsFolder());
    EXPECT_EQ(chooser.settings.placement, platform::AlertPlacement::Sheet);
    EXPECT_TRUE(answers.empty()) << "the download waits for the user";
    chooser.answer("/home/me/Downloads/bashrc");
    chooser.answer(std::nullopt);
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/home/me/Downloads/bashrc", std::nullopt}))
        << "the chosen path, or nothing for a cancelled chooser";

    // A page that is not the server's saves nothing and asks nobody.
    answers.clear();
    for (const char* page : {"https://example.org/", "about:blank", "http://127.0.0.1:9999/"})
        shell.delegate->decideDownloadDestination(Url::parse(page), "x.txt", answered);
    shell.delegate->decideDownloadDestination(std::nullopt, "x.txt", answered);
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>(4, std::nullopt)));
    EXPECT_EQ(shell.desktop.saveChoosers.size(), 1u);
}

TEST_F(Answers, FilePickersAndAlerts)
{
    std::optional<std::vector<std::string>> picked;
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
