/*
 * Builds the menu bar as plain data, along with the strings and numbers its commands work with.
 * menuBar assembles each menu from item and shellItem, which turn a key and a modifier mask into a
 * GTK accelerator through acceleratorFor and keyName. The numbered page destinations come from one
 * table, so a title, its route and its digit stay together. goToScript turns a route into
 * JavaScript, and zoomedIn and zoomedOut give the next zoom factor within its bounds. Nothing here
 * keeps state between calls.
 */
#include "shell/ui/MenuTable.h"

#include <algorithm>
#include <array>

namespace halvorn {

using platform::Menu;
using platform::MenuCommand;
using platform::MenuItem;

namespace {

// GTK's accelerator syntax takes key names, not punctuation, so "," has to become "comma". A key
// outside the table, such as "q" or "F11", is already its own name and passes through unchanged; a
// new punctuation shortcut needs a row here.
std::string keyName(std::string_view key)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> named{
        {{"+", "plus"}, {"-", "minus"}, {",", "comma"}, {"[", "bracketleft"}, {"=", "equal"}}};
    for (const auto& [symbol, name] : named)
        if (key == symbol)
            return std::string(name);
    return std::string(key);
}

MenuItem item(std::string title, MenuCommand command, std::string_view key = {}, unsigned modifiers = Command,
              bool shell = false)
{
    MenuItem made{.title = std::move(title), .command = command, .shellCommand = shell};
    // Without a key there is no accelerator at all: the default Command mask alone would give a
    // bare "<Primary>".
    if (!key.empty())
        made.accelerators.push_back(acceleratorFor(key, modifiers));
    return made;
}

MenuItem shellItem(std::string title, MenuCommand command, std::string_view key = {}, unsigned modifiers = Command)
{
    return item(std::move(title), command, key, modifiers, true);
}

struct GoRow {
    std::string_view title, route, key;
};
constexpr std::array<GoRow, 5> goTable{{{"Home", "#/", "1"},
                                        {"Teams", "#/teams", "2"},
                                        {"Briefs", "#/briefs", "3"},
                                        {"Library", "#/library", "4"},
                                        {"You", "#/profile", "5"}}};

} // namespace

std::string acceleratorFor(std::string_view key, unsigned modifiers)
{
    // Each modifier is a separate bit, so the mask is tested bit by bit: "z" with Command | Shift
    // gives "<Shift><Primary>z", and "F11" with NoModifier stays "F11".
    std::string accelerator;
    if (modifiers & Shift)
        accelerator += "<Shift>";
    if (modifiers & Option)
        accelerator += "<Alt>";
    if (modifiers & Command)
        accelerator += "<Primary>";
    return accelerator + keyName(key);
}

std::vector<Menu> menuBar()
{
    const auto separator = MenuItem::separatorItem();
    Menu application{"Halvorn",
                     {item("About Halvorn", MenuCommand::About), separator,
                      shellItem("Settings…", MenuCommand::GoSettings, ","),
                      shellItem("Better Dictation…", MenuCommand::BetterDictation), separator,
                      item("Hide Halvorn", MenuCommand::Hide, "h"),
                      item("Hide Others", MenuCommand::HideOthers, "h", Command | Option),
                      item("Show All", MenuCommand::ShowAll), separator, item("Quit Halvorn", MenuCommand::Quit, "q")}};
    Menu file{"File",
              {shellItem("Add a Team from a File…", MenuCommand::OpenTeamFile, "o"), separator,
               item("Close Window", MenuCommand::CloseWindow, "w")}};
    Menu edit{"Edit",
              {item("Undo", MenuCommand::Undo, "z"), item("Redo", MenuCommand::Redo, "z", Command | Shift), separator,
               item("Cut", MenuCommand::Cut, "x"), item("Copy", MenuCommand::Copy, "c"),
               item("Paste", MenuCommand::Paste, "v"), item("Select All", MenuCommand::SelectAll, "a")}};
    Menu go{"Go", {}};
    for (const auto& row : goTable) {
        auto goItem = shellItem(std::string(row.title), MenuCommand::GoTo, row.key);
        // The Go rows share the one command GoTo, so the route is what tells them apart.
        goItem.route = std::string(row.route);
        go.items.push_back(std::move(goItem));
    }
    go.items.push_back(separator);
    go.items.push_back(shellItem("Back", MenuCommand::GoBack, "["));
    go.items.push_back(shellItem("Reload", MenuCommand::ReloadPage, "r"));
    // Built ahead of its menu because it gets a second accelerator: it answers to both
    // <Primary>plus and <Primary>equal.
    auto bigger = shellItem("Make Text Bigger", MenuCommand::ZoomIn, "+");
    // Linux keyboards give "=" on the key that carries "+".
    bigger.accelerators.push_back(acceleratorFor("=", Command));
    // Command+Control+F would be Ctrl+F here, the page's own find: full screen
    // takes the desktop's full-screen key instead.
    Menu view{"View",
              {bigger, shellItem("Make Text Smaller", MenuCommand::ZoomOut, "-"),
               shellItem("Actual Size", MenuCommand::ZoomReset, "0"), separator,
               item("Enter Full Screen", MenuCommand::ToggleFullScreen, "F11", NoModifier)}};
    Menu window{"Window", {item("Minimize", MenuCommand::Minimize, "m"), item("Zoom", MenuCommand::Zoom)}, true};
    Menu help{"Help", {shellItem("Halvorn User Guide", MenuCommand::OpenGuide)}};
    return {application, file, edit, go, view, window, help};
}

std::string goToScript(std::string_view route)
{
    std::string script = "location.hash = \"";
    // One pass over the route, so the backslashes added here are not escaped again. A quote left
    // bare would end the script string early: a"b is written as a\"b.
    for (const char c : route) {
        switch (c) {
        case '\\': script += "\\\\"; break;
        case '"': script += "\\\""; break;
        case '\'': script += "\\'"; break;
        case '\t': script += "\\t"; break;
        case '\n': script += "\\n"; break;
        case '\r': script += "\\r"; break;
        case '\0': script += "\\0"; break;
        default: script += c;
        }
    }
    return script + "\"";
}

double zoomedIn(double zoom)
{
    // A step past the upper bound lands on it: 1.95 gives 2.0, and 2.0 stays 2.0.
    return std::min(zoom + zoomStep, zoomMaximum);
}

double zoomedOut(double zoom)
{
    // Likewise at the lower bound: 0.65 gives 0.6, not 0.55.
    return std::max(zoom - zoomStep, zoomMinimum);
}

} // namespace halvorn
