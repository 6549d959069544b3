/*
 * Checks which addresses a page may hand to the desktop, by which road, and how often. The first
 * two tests put tables of addresses straight to handOffAddress, which gives back the address to
 * open or nothing. The later ones drive a whole shell through its delegate and read what the fake
 * desktop opened, to show that links, pop-ups and open messages meet the same rule and draw on one
 * shared allowance. That allowance refills with the time the test adds through shell.main.advance.
 */
#include "shell/page/HandOffs.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvorn {
namespace {

using platform::StartedBy;
using platform::Url;

// What GIO's default VFS serves on a desktop with GVfs.
const std::vector<std::string> gvfs{"file", "resource", "trash", "computer", "network", "recent", "burn",
                                    "admin", "archive", "mtp", "gphoto2", "afc", "google-drive", "ftps",
                                    "smb", "sftp", "dav", "davs", "ftp", "cdda", "dns-sd", "afp", "nfs"};

// Whether the address goes on at all, in whatever form. One that Url::parse turns down counts as
// not handed on.
bool handedOn(const char* url, HandOffRoad road, StartedBy startedBy,
              const std::vector<std::string>& fileSystemSchemes = gvfs)
{
    const auto parsed = Url::parse(url);
    return parsed && handOffAddress({.url = *parsed, .road = road, .startedBy = startedBy}, fileSystemSchemes);
}

TEST(HandOffs, WhatEachRoadMayHandToTheDesktop)
{
    // Short names keep the table's columns readable.
    constexpr bool Yes = true, No = false;
    // One address and the answer expected for each road; only pop-ups have separate answers for a
    // user's gesture and a script.
    struct Case {
        const char* url;
        bool link, popupByGesture, popupByScript, openMessage;
    };
    // Two kinds of refusal meet here. Schemes such as ssh, help and javascript are not in the gvfs
    // list and are refused without it, while trash or mtp are refused because the list names them.
    const std::vector<Case> cases{
        // Web addresses, by every road.
        {"https://example.org/", Yes, Yes, Yes, Yes},
        {"http://example.org/", Yes, Yes, Yes, Yes},
        {"HTTP://example.org/", Yes, Yes, Yes, Yes},
        // Mail addresses, by links and pop-ups.
        {"mailto:a@b.org", Yes, Yes, Yes, No},
        {"mailto:a@b.org?attach=/etc/passwd", Yes, Yes, Yes, No},
        // Ordinary applications' schemes go on only from a pop-up the user asked for.
        {"zoommtg://zoom.us/join?confno=1", No, Yes, No, No},
        {"tel:+4712345678", No, Yes, No, No},
        {"sms:+4712345678", No, Yes, No, No},
        {"vscode://file/home/me/.bashrc", No, Yes, No, No},
        {"magnet:?xt=urn:btih:0", No, Yes, No, No},
        {"X-Custom+App.v2:go", No, Yes, No, No},
        // Local content, help pages, page-only URLs and remote shells, never.
        {"file:///usr/bin/xterm", No, No, No, No},
        {"smb://server/share/run.desktop", No, No, No, No},
        {"search-ms:query=x", No, No, No, No},
        {"help:///etc/hostname", No, No, No, No},
        {"ghelp:///etc/hostname", No, No, No, No},
        {"man:bash", No, No, No, No},
        {"info:bash", No, No, No, No},
        {"resource:///org/gtk/x", No, No, No, No},
        {"ssh://host", No, No, No, No},
        {"telnet://host", No, No, No, No},
        {"vnc://host", No, No, No, No},
        {"rdp://host", No, No, No, No},
        {"about:blank", No, No, No, No},
        {"javascript:alert(1)", No, No, No, No},
        {"data:text/html,x", No, No, No, No},
        {"blob:http://127.0.0.1:8123/uuid", No, No, No, No},
        {"view-source:http://127.0.0.1:8123/", No, No, No, No},
        {"ftp://example.org/x", No, No, No, No},
        // Scheme names are case-insensitive: capitals change nothing.
        {"FILE:///usr/bin/xterm", No, No, No, No},
        {"Ssh://host", No, No, No, No},
        {"TRASH:///", No, No, No, No},
        // Whatever the desktop's virtual file system serves, never.
        {"trash:///", No, No, No, No},
        {"admin:///etc/hostname", No, No, No, No},
        {"ftps://host/x", No, No, No, No},
        {"archive://x", No, No, No, No},
        {"recent:///", No, No, No, No},
        {"network:///", No, No, No, No},
        {"computer:///", No, No, No, No},
        {"mtp://phone/", No, No, No, No},
        {"gphoto2://camera/", No, No, No, No},
        {"afc://phone/", No, No, No, No},
        {"google-drive://me/", No, No, No, No},
        {"burn:///", No, No, No, No},
    };
    for (const auto& c : cases) {
        // A link and an open message must give the same answer whoever started them, so both
        // starters are tried against one column.
        for (const auto startedBy : {StartedBy::UserGesture, StartedBy::Script}) {
            EXPECT_EQ(handedOn(c.url, HandOffRoad::Link, startedBy), c.link) << c.url << " by a link";
            EXPECT_EQ(handedOn(c.url, HandOffRoad::OpenMessage, startedBy), c.openMessage) << c.url << " by open";
        }
        EXPECT_EQ(handedOn(c.url, HandOffRoad::Popup, StartedBy::UserGesture), c.popupByGesture)
            << c.url << " by a pop-up the user asked for";
        EXPECT_EQ(handedOn(c.url, HandOffRoad::Popup, StartedBy::Script), c.popupByScript)
            << c.url << " by a script's pop-up";
    }
    // The same address is refused above with the full list, so it is the list handed in, not a
    // fixed name, that stops trash.
    EXPECT_TRUE(handedOn("trash:///", HandOffRoad::Popup, StartedBy::UserGesture, {"file", "resource"}))
        << "a desktop whose file system does not serve a scheme has nothing of its own behind it";
}

TEST(HandOffs, MailAddressesGoOnWithoutTheFilesTheyNameToAttach)
{
    // An address as the page gave it, and the exact text expected to go on.
    struct Case {
        const char* asked;
        const char* handed;
    };
    // Field names are compared without regard to case and after percent-decoding: %61ttach reads
    // as attach, and attach%6dent as attachment. The fields that stay keep their order and
    // spelling, and the question mark goes when no field is left.
    const std::vector<Case> cases{
        {"mailto:coach@example.org", "mailto:coach@example.org"},
        {"mailto:coach@example.org?subject=Hi&body=See%20you", "mailto:coach@example.org?subject=Hi&body=See%20you"},
        {"mailto:a@b.org?attach=/etc/passwd", "mailto:a@b.org"},
        {"mailto:a@b.org?subject=Hi&attach=/etc/passwd&body=x", "mailto:a@b.org?subject=Hi&body=x"},
        {"mailto:a@b.org?ATTACHMENT=file:///home/me/.ssh/id_rsa&Attach=x&aTtAcH", "mailto:a@b.org"},
        {"mailto:a@b.org?%61ttach=/etc/passwd&attach%6dent=x&%41TTACH=y&subject=s", "mailto:a@b.org?subject=s"},
        {"mailto:?to=a@b.org&attach=x#part", "mailto:?to=a@b.org#part"},
        {"mailto:a@b.org#part?attach=x", "mailto:a@b.org#part?attach=x"}, // a fragment has no fields
        // Only a field's name counts: a value or a longer name is the mail's own.
        {"mailto:a@b.org?subject=attach&body=attach%3D%2Fetc%2Fpasswd", "mailto:a@b.org?subject=attach&body=attach%3D%2Fetc%2Fpasswd"},
        {"mailto:a@b.org?attachments=x&xattach=y", "mailto:a@b.org?attachments=x&xattach=y"},
    };
    for (const auto& c : cases) {
        // Open messages are left out, as they may not hand on mail addresses at all.
        for (const auto road : {HandOffRoad::Link, HandOffRoad::Popup}) {
            const auto asked = Url::parse(c.asked);
            ASSERT_TRUE(asked) << c.asked;
            // No starter is given: the table of roads above shows that mail goes on by a link or a
            // pop-up whoever started it.
            const auto handed = handOffAddress({.url = *asked, .road = road}, gvfs);
            ASSERT_TRUE(handed) << c.asked;
            EXPECT_EQ(handed->text(), c.handed) << c.asked;
        }
    }
}

// A launched shell with its page open, so that a test can act as the page through the delegate.
class HandOffRoads : public ::testing::Test {
protected:
    HandOffRoads()
    {
        shell.delegate->applicationDidFinishLaunching();
        shell.delegate->open(*Url::parse("http://127.0.0.1:8123/?t=A"));
        // Gives app.log a folder to be in.
        std::filesystem::create_directories(shell.supportDir());
    }
    // The log's lines as they are now, read afresh at each call; a log that cannot be opened gives
    // none.
    std::vector<std::string> appLog() const
    {
        std::ifstream file(shell.supportDir() / "app.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
    testing::ShellFixture shell;
};

TEST_F(HandOffRoads, EveryRoadComesThroughTheOneRule)
{
    shell.delegate->decidePolicy(Url::parse("https://example.org/link"), platform::NavigationKind::LinkClick);
    // Mail goes on even when the navigation was not a link click.
    shell.delegate->decidePolicy(Url::parse("mailto:coach@example.org"), platform::NavigationKind::Other);
    shell.delegate->decidePolicy(Url::parse("tel:+4712345678"), platform::NavigationKind::LinkClick);
    // The page's own address stays in the web view and must not turn up among the opened ones.
    shell.delegate->decidePolicy(Url::parse("http://127.0.0.1:8123/#/own"), platform::NavigationKind::LinkClick);
    shell.delegate->createWebView(Url::parse("https://example.org/popup"), StartedBy::Script);
    shell.delegate->createWebView(Url::parse("tel:+4712345678"), StartedBy::UserGesture);
    shell.delegate->createWebView(Url::parse("tel:+4799999999"), StartedBy::Script);
    shell.delegate->createWebView(Url::parse("about:blank"), StartedBy::UserGesture);
    shell.delegate->didReceiveScriptMessage(platform::MessageFrame::Main,
                                            platform::json::parse(R"({"open":"https://example.org/open"})"));
    shell.delegate->didReceiveScriptMessage(platform::MessageFrame::Main,
                                            platform::json::parse(R"({"open":"mailto:a@b.org"})"));
    // Five of the ten requests go on, in the order they were made. Five is also the whole burst
    // the limit allows, so one more accepted address in this test would be dropped.
    EXPECT_EQ(shell.desktop.opened, (std::vector<std::string>{"https://example.org/link", "mailto:coach@example.org",
                                                              "https://example.org/popup", "tel:+4712345678",
                                                              "https://example.org/open"}));
}

TEST_F(HandOffRoads, EveryRoadToTheDesktopSharesOneLimit)
{
    const auto link = [](int n) { return "https://example.org/" + std::to_string(n); };
    // A burst of five over the three roads, then nothing until time passes.
    for (int n = 0; n < 3; ++n)
        shell.delegate->decidePolicy(Url::parse(link(n)), platform::NavigationKind::LinkClick);
    // Three links have gone; this pop-up and the open message after it bring the burst to five.
    shell.delegate->createWebView(Url::parse(link(3)), StartedBy::Script);
    shell.delegate->didReceiveScriptMessage(platform::MessageFrame::Main,
                                            platform::json::parse(R"({"open":")" + link(4) + R"("})"));
    for (int n = 5; n < 50; ++n)
        shell.delegate->createWebView(Url::parse(link(n)), StartedBy::Script);
    // The 45 pop-ups after the burst open nothing, since no time has passed.
    EXPECT_EQ(shell.desktop.opened.size(), 5u);

    // An open the limit dropped was still the page's to hand on: it does not quit.
    shell.delegate->didReceiveScriptMessage(platform::MessageFrame::Main,
                                            platform::json::parse(R"({"open":"https://example.org/x","quit":true})"));
    EXPECT_FALSE(shell.delegate->isQuitting());

    // Two a second after that, a fraction carried over; a quiet spell gives a
    // whole burst again, never more.
    shell.main.advance(0.25);
    // A quarter of a second at two a second earns 0.5, too little for this link, but it is kept.
    shell.delegate->decidePolicy(Url::parse(link(50)), platform::NavigationKind::LinkClick);
    EXPECT_EQ(shell.desktop.opened.size(), 5u) << "half a hand-off is not one";
    shell.main.advance(0.25);
    shell.delegate->decidePolicy(Url::parse(link(51)), platform::NavigationKind::LinkClick);
    shell.delegate->decidePolicy(Url::parse(link(52)), platform::NavigationKind::LinkClick);
    // The second quarter brings the allowance to 1, which link 51 spends; link 52 comes at the
    // same moment and is dropped.
    EXPECT_EQ(shell.desktop.opened.back(), link(51));
    shell.main.advance(60);
    for (int n = 53; n < 60; ++n)
        shell.delegate->decidePolicy(Url::parse(link(n)), platform::NavigationKind::LinkClick);
    // Six had been opened before the quiet minute. A minute would earn 120, but the allowance
    // stops at five, so five of these seven go on and make 11.
    EXPECT_EQ(shell.desktop.opened.size(), 11u);

    // Refused addresses take nothing of the allowance.
    shell.main.advance(60);
    for (int n = 0; n < 20; ++n)
        shell.delegate->decidePolicy(Url::parse("file:///etc/passwd"), platform::NavigationKind::LinkClick);
    // Had the 20 refused addresses been counted, the burst of five would be gone and this link
    // dropped.
    shell.delegate->decidePolicy(Url::parse(link(60)), platform::NavigationKind::LinkClick);
    EXPECT_EQ(shell.desktop.opened.back(), link(60));

    // The user's own request for the guide is not a page's hand-off.
    std::filesystem::create_directories(shell.home.path() / "Documents/Halvorn/app/server.py");
    // Link 60 left four of the burst, so ten more links are sure to use it up.
    for (int n = 0; n < 10; ++n)
        shell.delegate->decidePolicy(Url::parse(link(61 + n)), platform::NavigationKind::LinkClick);
    // Counted once the allowance is empty, so the guide's opening can only be one that the limit
    // does not hold back.
    const auto before = shell.desktop.opened.size();
    shell.delegate->openGuide();
    EXPECT_EQ(shell.desktop.opened.size(), before + 1);

    // Read at the very end, after hand-offs were dropped in several separate spells; one line has
    // to cover them all.
    const auto lines = appLog();
    ASSERT_EQ(lines.size(), 1u) << "the drops are told once";
    // Only the ending is compared, which leaves the start of the log line free.
    EXPECT_TRUE(lines[0].ends_with(std::string(handOffsDropped))) << lines[0];
}

} // namespace
} // namespace halvorn
