#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::platform {

// Every command a menu item can carry. The shell performs its own; the
// desktop performs the standard ones (window, editing, application).
enum class MenuCommand {
    // The desktop's.
    About, Hide, HideOthers, ShowAll, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll, ToggleFullScreen,
    Minimize, Zoom,
    // The shell's.
    GoSettings, BetterDictation, OpenTeamFile, GoTo, GoBack, ReloadPage, ZoomIn, ZoomOut, ZoomReset, OpenGuide,
};

struct MenuItem {
    bool separator = false;
    std::string title = {};
    MenuCommand command = MenuCommand::About;
    std::vector<std::string> accelerators = {}; // GTK accelerator strings
    std::optional<std::string> route = std::nullopt; // the represented object of a Go item
    bool shellCommand = false;                       // performed by the shell rather than the desktop

    static MenuItem separatorItem() { return {.separator = true}; }
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
    bool listsWindows = false; // the desktop lists the open windows here
};

// The menu bar, installed once. The desktop calls back for the shell's
// commands, on the main thread.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    virtual void install(const std::vector<Menu>& menus,
                         std::function<void(MenuCommand, const std::optional<std::string>& route)> perform) = 0;
};

} // namespace halvorn::platform
