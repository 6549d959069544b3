/*
 * Checks the menus at three levels. The whole menu bar is turned into text and compared line by
 * line, the helpers for route scripts and zoom steps are called directly, and the commands are
 * then chosen on a fake desktop, as a user would, to see what reaches the web view, the dictation
 * models or the default application.
 */
#include "shell/ui/MenuTable.h"
#include "tests/support/FakePlatform.h"

#include <gtest/gtest.h>

namespace halvorn {
namespace {

using platform::MenuCommand;

// Puts a menu on one line: its title and a colon, then for each item a dash if it is a separator
// or else its title, followed by its accelerators and its route. Home in the Go menu becomes "
// Home <Primary>1 #/".
std::string describe(const platform::Menu& menu)
{
    std::string text = menu.title + ":";
    for (const auto& item : menu.items) {
        text += item.separator ? " —" : " " + item.title;
        for (const auto& accelerator : item.accelerators)
            text += " " + accelerator;
        if (item.route)
            text += " " + *item.route;
    }
    return text;
}

TEST(MenuBar, HasTheSevenMenusWithTheirItemsAndKeys)
{
    std::vector<std::string> menus;
    for (const auto& menu : menuBar())
        menus.push_back(describe(menu));
    // The whole list is compared, so an item that is added, moved or given another key has to be
    // changed here too.
    EXPECT_EQ(menus, (std::vector<std::string>{
                         "Halvorn: About Halvorn — Settings… <Primary>comma Better Dictation… — Hide Halvorn <Primary>h Hide Others "
                         "<Alt><Primary>h Show All — Quit Halvorn <Primary>q",
                         "File: Add a Team from a File… <Primary>o — Close Window <Primary>w",
                         "Edit: Undo <Primary>z Redo <Shift><Primary>z — Cut <Primary>x Copy <Primary>c Paste "
                         "<Primary>v Select All <Primary>a",
                         "Go: Home <Primary>1 #/ Teams <Primary>2 #/teams Briefs <Primary>3 #/briefs Library "
                         "<Primary>4 #/library You <Primary>5 #/profile — Back <Primary>bracketleft Reload <Primary>r",
                         "View: Make Text Bigger <Primary>plus <Primary>equal Make Text Smaller <Primary>minus Actual "
                         "Size <Primary>0 — Enter Full Screen F11",
                         "Window: Minimize <Primary>m Zoom",
                         "Help: Halvorn User Guide",
                     }));
}

TEST(GoToScript, WritesTheRouteAsADoubleQuotedString)
{
    EXPECT_EQ(goToScript("#/teams"), "location.hash = \"#/teams\"");
    // The length is given because the text contains a null character, at which a plain C string
    // would end; the 15 characters include it and the h after it.
    EXPECT_EQ(goToScript(std::string("a\\b\"c'd\te\nf\rg\0h", 15)),
              "location.hash = \"a\\\\b\\\"c\\'d\\te\\nf\\rg\\0h\"");
}

TEST(PageZoom, StepsByATenthBetweenExactBounds)
{
    double zoom = zoomNormal;
    for (int i = 0; i < 10; ++i)
        zoom = zoomedIn(zoom);
    EXPECT_EQ(zoom, 2.0);
    // An eleventh step would lead to 2.1 and is held at the upper bound.
    EXPECT_EQ(zoomedIn(zoom), 2.0);

    zoom = zoomNormal;
    for (int i = 0; i < 4; ++i)
        zoom = zoomedOut(zoom);
    EXPECT_GT(zoom, 0.6) << "plain arithmetic drifts just above the bound";
    EXPECT_NEAR(zoom, 0.6, 1e-9);
    // A fifth step down would lead to 0.5. It is held at the lower bound, which also removes the
    // drift, so an exact comparison works again.
    EXPECT_EQ(zoomedOut(zoom), 0.6);
    EXPECT_EQ(zoomedOut(0.6), 0.6);
}

class Commands : public ::testing::Test {
protected:
    Commands()
    {
        shell.delegate->applicationDidFinishLaunching();
        // The web view is fetched only after launching has finished, because the window is not
        // built before that.
        web = shell.desktop.web;
    }
    void choose(MenuCommand command, std::optional<std::string> route = std::nullopt)
    {
        shell.desktop.performMenu(command, route);
    }

    testing::ShellFixture shell;
    std::shared_ptr<testing::FakeWebView> web;
};

TEST_F(Commands, DriveThePageInTheWebView)
{
    choose(MenuCommand::GoTo, "#/briefs");
    // A GoTo without a route runs nothing, which is why three choices leave only two scripts
    // below.
    choose(MenuCommand::GoTo, std::nullopt);
    choose(MenuCommand::GoSettings);
    EXPECT_EQ(web->scripts, (std::vector<std::string>{"location.hash = \"#/briefs\"", "location.hash = '#/settings'"}));

    choose(MenuCommand::GoBack);
    EXPECT_EQ(web->backs, 0) << "nothing to go back to";
    // Gives the fake page a step to return to; without one the command is ignored.
    web->history = 1;
    choose(MenuCommand::GoBack);
    EXPECT_EQ(web->backs, 1);
    choose(MenuCommand::ReloadPage);
    EXPECT_EQ(web->reloads, 0) << "nothing to reload";
    shell.showPage("http://127.0.0.1:8123/");
    choose(MenuCommand::ReloadPage);
    EXPECT_EQ(web->reloads, 1);

    choose(MenuCommand::ZoomIn);
    choose(MenuCommand::ZoomIn);
    // Tenths add up inexactly, so this comparison allows for rounding, while the reset below must
    // give exactly 1.0.
    EXPECT_DOUBLE_EQ(web->zoomLevel, 1.2);
    choose(MenuCommand::ZoomReset);
    EXPECT_EQ(web->zoomLevel, 1.0);
    choose(MenuCommand::ZoomOut);
    EXPECT_DOUBLE_EQ(web->zoomLevel, 0.9);
}

TEST_F(Commands, BetterDictationAsksTheHubAboutTheModel)
{
    choose(MenuCommand::BetterDictation);
    EXPECT_EQ(shell.dictationModels.surveys, 1);
}

TEST_F(Commands, OpenTheGuideOfTheHubWithTheDefaultApplication)
{
    choose(MenuCommand::OpenGuide);
    EXPECT_TRUE(shell.desktop.opened.empty()) << "no hub, no guide";

    const auto hub = shell.home.path() / "Documents/Halvorn";
    // This makes a folder with the name of the server script. That something exists at this path
    // is enough for the hub to be found, and the guide is opened without being there itself.
    std::filesystem::create_directories(hub / "app/server.py");
    choose(MenuCommand::OpenGuide);
    ASSERT_EQ(shell.desktop.opened.size(), 1u);
    EXPECT_EQ(shell.desktop.opened.front(),
              platform::Url::fromFilePath(hub.string() + "/User Guide/Halvorn User Guide.pdf").text());
    // The check above builds its expected text with the same Url class; this one fixes separately
    // that spaces are written as %20.
    EXPECT_NE(shell.desktop.opened.front().find("User%20Guide/Halvorn%20User%20Guide.pdf"), std::string::npos);
}

} // namespace
} // namespace halvorn
