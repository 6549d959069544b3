#pragma once

#include "platform/Menu.h"
#include "platform/glib/GlibHandles.h"
#include "platform/glib/SignalConnection.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace halvorn::gtk {

// The menu bar on GTK: a menu model on the application, one action per
// command and the key equivalents as accelerators, but for the editing keys,
// which go to whatever has the keyboard first. The desktop's commands act on
// the main window and its web view; the shell's are passed on.
class MenuBar final : public platform::MenuHost {
public:
    struct Targets {
        std::function<GtkWindow*()> window;
        std::function<WebKitWebView*()> web;
        std::function<void()> quit;
    };
    MenuBar(GtkApplication* application, Targets targets);
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;
    ~MenuBar() override;

    void install(const std::vector<platform::Menu>& menus,
                 std::function<void(platform::MenuCommand, const std::optional<std::string>&)> perform) override;

    // The editing items' keys for the main window, acting only when what
    // has the keyboard there leaves them alone.
    void takeEditingKeys(GtkWindow* window);
    // Quit's keys also in the window's menus (its menu bar's, the page's
    // context menu): an open menu takes the keyboard, and of the
    // application's accelerators lets only those of its own items through.
    void keepQuitKeysInMenus(GtkWindow* window);

private:
    void showEditingKeys(GMenuItem* entry, const std::string& action, const std::vector<std::string>& keys);
    void performDesktopCommand(platform::MenuCommand command);
    void showAbout(GtkWindow* window);

    GtkApplication* application_;
    Targets targets_;
    platform::GRef<GListStore> editingKeys_; // GtkShortcuts
    platform::GRef<GListStore> quitKeys_;    // GtkShortcuts
    platform::SignalConnection windowFocus_;
    GtkWindow* about_ = nullptr; // made at its first showing, hidden when closed
    std::function<void(platform::MenuCommand, const std::optional<std::string>&)> perform_;
};

} // namespace halvorn::gtk
