#include "shell/ui/WebContent.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

using platform::CaptureType;
using platform::PermissionDecision;
using platform::Url;

TEST(Popups, ReplaceThePageForOwnAddressesAndOpenOthersOutside)
{
    const auto base = Url::parse("http://127.0.0.1:8123/");
    struct Case {
        const char* url;
        PopupVerdict verdict;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8123/#/teams", PopupVerdict::LoadInPage},
        {"about:blank", PopupVerdict::Ignore},
        {"https://example.org/", PopupVerdict::HandToSystem},
        {"mailto:a@b.org", PopupVerdict::HandToSystem},
        {"zoommtg://zoom.us/join?confno=1", PopupVerdict::HandToSystem},
        // Schemes that reach files or shares, or mean nothing outside a page.
        {"file:///usr/bin/xterm", PopupVerdict::Ignore},
        {"smb://server/share/run.desktop", PopupVerdict::Ignore},
        {"sftp://host/x", PopupVerdict::Ignore},
        {"ftp://host/x", PopupVerdict::Ignore},
        {"nfs://host/x", PopupVerdict::Ignore},
        {"dav://host/x", PopupVerdict::Ignore},
        {"search-ms:query=x", PopupVerdict::Ignore},
        {"javascript:alert(1)", PopupVerdict::Ignore},
        {"data:text/html,x", PopupVerdict::Ignore},
        {"blob:http://127.0.0.1:8123/uuid", PopupVerdict::Ignore},
    };
    for (const auto& c : cases)
        EXPECT_EQ(popupVerdict(Url::parse(c.url), base), c.verdict) << c.url;
    EXPECT_EQ(popupVerdict(std::nullopt, base), PopupVerdict::Ignore);
    EXPECT_EQ(popupVerdict(Url::parse("http://127.0.0.1:8123/"), std::nullopt), PopupVerdict::HandToSystem)
        << "before the server is known its address is not own yet";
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
    shell.delegate->createWebView(Url::parse("http://127.0.0.1:8123/#/library"));
    shell.delegate->createWebView(Url::parse("https://example.org/"));
    shell.delegate->createWebView(Url::parse("file:///etc/passwd"));
    EXPECT_EQ(web->loads, (std::vector<std::string>{"http://127.0.0.1:8123/#/library"}));
    EXPECT_EQ(web->lastTimeout, 60.0);
    EXPECT_EQ(shell.desktop.opened, (std::vector<std::string>{"https://example.org/"}));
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
