/*
 * Checks which URLs count as team files, the log lines and the script made from them, and the way
 * of a file from the desktop to the page. The first tests call free functions directly. The
 * Delivery tests drive the shell's delegate on a fake platform: they open files and pages, move
 * the clock by hand, and then look at the scripts the web view was given and at app.log. Files
 * wait until the server's page has been loaded for a short time, so the order of opening, loading
 * and advancing decides what a test sees.
 */
#include "shell/page/TeamFiles.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace halvorn {
namespace {

using platform::Url;
using testing::ShellFixture;

// The URLs keep the order of the paths, which the log line and the order of delivery are compared
// with.
std::vector<Url> files(std::initializer_list<const char*> paths)
{
    std::vector<Url> urls;
    for (const char* path : paths)
        urls.push_back(Url::fromFilePath(path));
    return urls;
}

TEST(TeamFiles, AreToldByTheirExtensionInAnyCase)
{
    for (const char* path : {"/t/Reds.halv", "/t/Team.HALV", "/t/a b/Ål.Halv"})
        EXPECT_TRUE(isTeamFile(Url::fromFilePath(path))) << path;
    // Only what follows the last dot counts, so team.halv.txt is a text file. A name that merely
    // begins with a dot, as .halv does, has no extension.
    for (const char* path : {"/t/team.halv.txt", "/t/halv", "/t/notes.txt", "/t/.halv"})
        EXPECT_FALSE(isTeamFile(Url::fromFilePath(path))) << path;
}

TEST(TeamFiles, AreOnlyEverFilesOfThisMachine)
{
    struct Case {
        const char* url;
        bool local;
    };
    // Each address ends in .halv, so only its scheme and host decide. A file URL is local with no
    // host or with localhost, and not with another host.
    const std::vector<Case> cases{
        {"file:///t/Reds.halv", true},
        {"file://localhost/t/Reds.halv", true},
        {"file://evil.example/t/Reds.halv", false},
        {"http://evil.example/remote.halv", false},
        {"https://evil.example/remote.halv", false},
        {"data:text/plain,x.halv", false},
        {"sftp://host/t/Reds.halv", false},
        {"smb://host/share/Reds.halv", false},
        {"trash:///Reds.halv", false},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(isLocalFile(*url), c.local) << c.url;
        EXPECT_EQ(isTeamFile(*url), c.local) << c.url;
    }
}

TEST(TeamFiles, LogLinesNameWhatArrivedAndWhatHappened)
{
    // The line gives the last part of each path, and names files of other kinds too.
    EXPECT_EQ(openLogLine(files({"/t/Reds.halv", "/t/notes.txt"}), false), "open: Reds.halv, notes.txt (page ready: false)");
    EXPECT_EQ(pageReadyLogLine(*Url::parse("http://127.0.0.1:8123/")), "page ready: http://127.0.0.1:8123/");
    // The scheme, host and port take 21 of the forty characters, which leaves 19 for the path:
    // /a/very/long/path/i.
    EXPECT_EQ(pageReadyLogLine(*Url::parse("http://127.0.0.1:8123/a/very/long/path/indeed/x")),
              "page ready: http://127.0.0.1:8123/a/very/long/path/i") << "forty characters of the address";
    // The value comes first, then a space and the error. With no error the line therefore ends in
    // a space, and a missing value is written as nil.
    EXPECT_EQ(installPreviewLogLine({.value = "shown"}), "install preview: shown ");
    EXPECT_EQ(installPreviewLogLine({.error = "TypeError: boom"}), "install preview: nil TypeError: boom");
}

TEST(KitScript, CallsTheInstallerWithThePathAsAJsonString)
{
    // The path is the one element of a JSON array, which the script takes out again with [0]. JSON
    // may escape a slash, and the script reads it back as a plain one. After the installer's call
    // the comma expression gives 'shown'; without an installer the result describes the page
    // instead.
    EXPECT_EQ(kitScript("/Users/me/Teams/Reds.halv"),
              "window.hvInstallKit ? (window.hvInstallKit([\"\\/Users\\/me\\/Teams\\/Reds.halv\"][0]), 'shown') : "
              "('no installer: ' + location.origin + location.pathname + location.hash + ' scripts=' + "
              "document.scripts.length + ' native=' + typeof window.HV_NATIVE + ' S=' + "
              "document.querySelectorAll('.tcard').length + ' ' + (typeof window.__updateSend))");
    // The line feed must become a backslash and an n, as a raw one would break the string in the
    // script. Å needs no escape.
    const auto awkward = kitScript("/t/\"quoted\" back\\slash\nÅse.halv");
    ASSERT_TRUE(awkward);
    EXPECT_NE(awkward->find(R"(["\/t\/\"quoted\" back\\slash\nÅse.halv"][0])"), std::string::npos) << *awkward;
    EXPECT_FALSE(kitScript("\xff.halv")) << "a path with no JSON form is dropped";
}

class Delivery : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts with a freshly launched shell
    // and no files waiting.
    Delivery() { shell.delegate->applicationDidFinishLaunching(); }

    void pageLoads(const char* address) { shell.showPage(address); }
    // The web view's list grows through the whole test and may hold other scripts. Only calls of
    // the installer are counted, in the order they were made, so later counts include the earlier
    // deliveries.
    std::vector<std::string> installs() const
    {
        std::vector<std::string> scripts;
        for (const auto& script : shell.desktop.web->scripts)
            if (script.starts_with("window.hvInstallKit"))
                scripts.push_back(script);
        return scripts;
    }
    std::string log()
    {
        std::ifstream in(shell.supportDir() / "app.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ShellFixture shell;
};

TEST_F(Delivery, WaitsForTheServerPageThenDeliversInOrder)
{
    // The folder is made first, so that the lines logged from the next call on have a place to go.
    std::filesystem::create_directories(shell.supportDir());
    shell.delegate->applicationOpenUrls(files({"/t/Reds.halv", "/t/notes.txt", "/t/Blues.HALV"}));
    EXPECT_TRUE(installs().empty());
    shell.delegate->open(*Url::parse("http://127.0.0.1:8123/?t=ABC"));

    pageLoads("about:blank");
    // A full second is longer than the wait before a delivery, so an empty list here means that
    // the page did not count.
    shell.main.advance(1.0);
    EXPECT_TRUE(installs().empty()) << "a page that is not the server's changes nothing";

    // Two files are about to be delivered together, and they may raise the window only once.
    const int presentedBefore = shell.desktop.presented;
    pageLoads("http://127.0.0.1:8123/?t=ABC");
    // The wait after the page's load is about 0.8 seconds: nothing has gone out at 0.79, and both
    // files have at 0.81.
    shell.main.advance(0.79);
    EXPECT_TRUE(installs().empty());
    shell.main.advance(0.02);
    const auto delivered = installs();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_NE(delivered[0].find("Reds.halv"), std::string::npos);
    EXPECT_NE(delivered[1].find("Blues.HALV"), std::string::npos);
    EXPECT_EQ(shell.desktop.presented, presentedBefore + 1) << "delivery brings the window forward";

    // The fake keeps the completions until a test calls them. Answering them here stands for the
    // page's replies, which the log then reports.
    for (auto& done : shell.desktop.web->completions)
        done({.value = "shown"});
    const auto text = log();
    EXPECT_NE(text.find("Z  open: Reds.halv, notes.txt, Blues.HALV (page ready: false)\n"), std::string::npos) << text;
    // The address is logged without the query it was loaded with.
    EXPECT_LT(text.find("page ready: http://127.0.0.1:8123/\n"), text.find("install preview: shown \n"));

    // Later files go at once; an empty queue neither scripts nor raises the window.
    shell.delegate->applicationOpenUrls(files({"/t/Greens.halv"}));
    // The clock has not moved since the call: once the page is ready, a file is delivered within
    // the call that opens it.
    EXPECT_EQ(installs().size(), 3u);
    const int presented = shell.desktop.presented;
    pageLoads("http://127.0.0.1:8123/#/teams");
    shell.main.advance(1.0);
    EXPECT_EQ(installs().size(), 3u);
    EXPECT_EQ(shell.desktop.presented, presented);
}

TEST_F(Delivery, DropsWhatIsNoLocalFileAndSaysSo)
{
    std::filesystem::create_directories(shell.supportDir());
    shell.delegate->open(*Url::parse("http://127.0.0.1:8123/?t=ABC"));
    pageLoads("http://127.0.0.1:8123/?t=ABC");
    shell.main.advance(1.0);
    shell.delegate->applicationOpenUrls({*Url::parse("http://evil.example/remote.halv"),
                                         *Url::parse("data:text/plain,x.halv"), Url::fromFilePath("/t/Reds.halv")});
    const auto delivered = installs();
    ASSERT_EQ(delivered.size(), 1u) << "only the local file reaches the installer";
    EXPECT_NE(delivered[0].find(R"(["\/t\/Reds.halv"])"), std::string::npos) << delivered[0];
    const auto text = log();
    // A dropped address is logged whole, with its scheme and host.
    EXPECT_NE(text.find("Z  not a local file, dropped: http://evil.example/remote.halv\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Z  not a local file, dropped: data:text/plain,x.halv\n"), std::string::npos) << text;
}

TEST_F(Delivery, AddsATeamFromTheFileMenu)
{
    shell.delegate->openTeamFile();
    ASSERT_EQ(shell.desktop.choosers.size(), 1u);
    const auto& settings = shell.desktop.choosers.front().settings;
    EXPECT_FALSE(settings.chooseFolders);
    EXPECT_FALSE(settings.allowsMultipleSelection);
    EXPECT_EQ(settings.message, "Choose a Halvorn team file (.halv)");
    EXPECT_EQ(settings.placement, platform::AlertPlacement::Sheet);
    shell.delegate->open(*Url::parse("http://127.0.0.1:8123/?t=ABC"));
    pageLoads("http://127.0.0.1:8123/?t=ABC");
    shell.main.advance(1.0);
    // The user answers only now, after the page became ready, so the file goes out without any
    // further wait.
    shell.desktop.choosers.front().answer(std::vector<std::string>{"/t/Reds.halv"});
    EXPECT_EQ(installs().size(), 1u);
}

} // namespace
} // namespace halvorn
