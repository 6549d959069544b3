/*
 * Turns menu descriptions into a GMenu model on the application, with one action for each distinct
 * command. Choosing an item activates its "app." action, whose handler either hands the command to
 * the stored perform callback or carries it out on the main window and its web view. Quit's keys
 * and the editing keys are also gathered as GtkShortcuts in two lists. Shortcut controllers on the
 * window and on its opened menus read those lists, so they may be attached before install fills
 * them. Handlers hold a plain pointer to this object, which must therefore outlive their use.
 */
#include "platform/gtk/MenuBar.h"

#include <string>

namespace halvorn::gtk {

using platform::MenuCommand;

namespace {

struct CommandAction {
    MenuCommand command;
    const char* name;
};

// The names are used without the "app." prefix when actions are registered and with it in menu
// items. Each must be unique: install skips a name that is already registered, so two commands
// with one name would share the first one's handler.
constexpr CommandAction commandActions[] = {
    {MenuCommand::About, "about"},
    {MenuCommand::Hide, "hide"},
    {MenuCommand::HideOthers, "hide-others"},
    {MenuCommand::ShowAll, "show-all"},
    {MenuCommand::Quit, "quit"},
    {MenuCommand::CloseWindow, "close-window"},
    {MenuCommand::Undo, "undo"},
    {MenuCommand::Redo, "redo"},
    {MenuCommand::Cut, "cut"},
    {MenuCommand::Copy, "copy"},
    {MenuCommand::Paste, "paste"},
    {MenuCommand::SelectAll, "select-all"},
    {MenuCommand::ToggleFullScreen, "toggle-full-screen"},
    {MenuCommand::Minimize, "minimize"},
    {MenuCommand::Zoom, "zoom"},
    {MenuCommand::GoSettings, "go-settings"},
    {MenuCommand::BetterDictation, "better-dictation"},
    {MenuCommand::OpenTeamFile, "open-team-file"},
    {MenuCommand::GoTo, "go-to"},
    {MenuCommand::GoBack, "go-back"},
    {MenuCommand::ReloadPage, "reload-page"},
    {MenuCommand::ZoomIn, "zoom-in"},
    {MenuCommand::ZoomOut, "zoom-out"},
    {MenuCommand::ZoomReset, "zoom-reset"},
    {MenuCommand::OpenGuide, "open-guide"},
};

const char* actionName(MenuCommand command)
{
    // A new command needs a row in the table: without one it gets the name "about" and shares that
    // action.
    for (const auto& entry : commandActions)
        if (entry.command == command)
            return entry.name;
    return "about";
}

// Other applications cannot be hidden or shown from here on a Linux desktop:
// those items stay in the menu, greyed.
bool isAvailable(MenuCommand command)
{
    return command != MenuCommand::HideOthers && command != MenuCommand::ShowAll;
}

// The string g_menu_item_new parses back into an action name and a target. GoTo with the route /a
// gives app.go-to('/a'); without a route it gives app.go-to.
std::string detailedAction(const platform::MenuItem& item)
{
    std::string name = std::string("app.") + actionName(item.command);
    if (item.route) {
        // A new GVariant is floating; sinking it gives the handle a reference of its own to
        // release. Printing it, rather than adding quotes by hand, also escapes quotes and
        // backslashes in the route.
        platform::GUniquePtr<GVariant> target(g_variant_ref_sink(g_variant_new_string(item.route->c_str())));
        platform::GUniquePtr<char> text(g_variant_print(target.get(), FALSE));
        name += std::string("(") + text.get() + ")";
    }
    return name;
}

// Null means that the command is not an editing one; install and performDesktopCommand both branch
// on that.
const char* editingCommand(MenuCommand command)
{
    switch (command) {
    case MenuCommand::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuCommand::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case MenuCommand::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuCommand::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuCommand::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuCommand::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
    }
}

} // namespace

MenuBar::MenuBar(GtkApplication* application, Targets targets)
    : application_(application), targets_(std::move(targets)),
      editingKeys_(platform::GRef<GListStore>::adopt(g_list_store_new(GTK_TYPE_SHORTCUT))),
      quitKeys_(platform::GRef<GListStore>::adopt(g_list_store_new(GTK_TYPE_SHORTCUT)))
{
}

namespace {

// Marks a menu that has Quit's keys.
constexpr const char* quitKeysMark = "halvorn-quit-keys";

// Shortcuts that activate `action` with each of `keys`.
void appendShortcuts(GListStore* shortcuts, const std::string& action, const std::vector<std::string>& keys)
{
    // The list takes its own reference to each shortcut, and the shortcut takes over its trigger
    // and action. A key that GTK cannot parse gives a null trigger, and that shortcut never fires.
    for (const auto& key : keys) {
        const auto shortcut = platform::GRef<GtkShortcut>::adopt(
            gtk_shortcut_new(gtk_shortcut_trigger_parse_string(key.c_str()), gtk_named_action_new(action.c_str())));
        g_list_store_append(shortcuts, shortcut.get());
    }
}

} // namespace

// Menus are found by watching where the window's focus goes, so none has to be known beforehand:
// the first time focus lands inside a popover, that popover gets a controller over quitKeys_.
void MenuBar::keepQuitKeysInMenus(GtkWindow* window)
{
    // A menu takes the keyboard when it opens, and the window's focus goes into it.
    windowFocus_ = platform::SignalConnection(
        window, "notify::focus-widget", G_CALLBACK(+[](GtkWindow* focused, GParamSpec*, gpointer data) {
            GtkWidget* focus = gtk_window_get_focus(focused);
            // The search starts at the focused widget itself and stops at the nearest popover, so
            // a nested menu is treated separately from the one that holds it.
            GtkWidget* menu = focus ? gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) : nullptr;
            // Focus moves from item to item within an open menu, and menus can be opened again.
            // The mark keeps each such move from adding another controller.
            if (!menu || g_object_get_data(G_OBJECT(menu), quitKeysMark))
                return;
            g_object_set_data(G_OBJECT(menu), quitKeysMark, GINT_TO_POINTER(1));
            // Before the menu's own handling of keys.
            GtkEventController* keys =
                gtk_shortcut_controller_new_for_model(G_LIST_MODEL(static_cast<MenuBar*>(data)->quitKeys_.get()));
            gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
            // The menu takes ownership of the controller, so there is nothing to release here.
            gtk_widget_add_controller(menu, keys);
        }),
        this);
}

// Each call adds a controller, so call it once for a window.
void MenuBar::takeEditingKeys(GtkWindow* window)
{
    // Bubbling, after the focused widget: the web view passes on what the
    // page and its own editing leave alone (such as undo outside a field).
    GtkEventController* keys = gtk_shortcut_controller_new_for_model(G_LIST_MODEL(editingKeys_.get()));
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_BUBBLE);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

// Closing the about window only hides it, so it still exists here and has to be destroyed
// explicitly.
MenuBar::~MenuBar()
{
    if (about_)
        gtk_window_destroy(about_);
}

// Registers the actions first, then builds the model that refers to them by name. The shortcut
// lists are only appended to, so a second call would add their keys again.
void MenuBar::install(const std::vector<platform::Menu>& menus,
                      std::function<void(MenuCommand, const std::optional<std::string>&)> perform)
{
    perform_ = std::move(perform);

    // What one action's handler needs. The signal connection owns it and deletes it when the
    // handler goes away.
    struct Activation {
        MenuBar* bar;
        MenuCommand command;
        bool shell;
    };
    for (const auto& menu : menus) {
        for (const auto& item : menu.items) {
            // Several items may share a command and differ only in route, as go-to('/a') and
            // go-to('/b') do. The first one decides the action's parameter type and who performs
            // it, so items of one command must agree on having a route and on shellCommand.
            if (item.separator || g_action_map_lookup_action(G_ACTION_MAP(application_), actionName(item.command)))
                continue;
            GSimpleAction* action =
                g_simple_action_new(actionName(item.command), item.route ? G_VARIANT_TYPE_STRING : nullptr);
            g_simple_action_set_enabled(action, isAvailable(item.command));
            g_signal_connect_data(
                action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                    const auto* activation = static_cast<Activation*>(data);
                    std::optional<std::string> route;
                    // The parameter is null for an action registered without a type, which leaves
                    // the route absent.
                    if (parameter)
                        route = g_variant_get_string(parameter, nullptr);
                    if (activation->shell)
                        activation->bar->perform_(activation->command, route);
                    else
                        activation->bar->performDesktopCommand(activation->command);
                }),
                new Activation{this, item.command, item.shellCommand},
                [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
            g_object_unref(action);
        }
    }

    GMenu* bar = g_menu_new();
    for (const auto& menu : menus) {
        GMenu* submenu = g_menu_new();
        GMenu* section = g_menu_new();
        // Files the current section under the submenu and opens an empty one, so `section` is
        // always an owned menu ready for items. Undo, Redo, separator, Cut gives the sections
        // [Undo, Redo] and [Cut]; GTK draws the dividing line between them.
        auto closeSection = [&] {
            g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (const auto& item : menu.items) {
            if (item.separator) {
                closeSection();
                continue;
            }
            const auto action = detailedAction(item);
            const auto entry = platform::GRef<GMenuItem>::adopt(g_menu_item_new(item.title.c_str(), action.c_str()));
            // Quit's keys go to both places: into the list for open menus here, and below as
            // ordinary application accelerators.
            if (item.command == MenuCommand::Quit)
                appendShortcuts(quitKeys_.get(), action, item.accelerators);
            if (editingCommand(item.command))
                showEditingKeys(entry.get(), action, item.accelerators);
            else if (!item.accelerators.empty()) {
                // Accelerators are set for the detailed name, target included, so items with one
                // command but different routes can have different keys. The array borrows the
                // item's strings and must end in null.
                std::vector<const char*> accelerators;
                for (const auto& accelerator : item.accelerators)
                    accelerators.push_back(accelerator.c_str());
                accelerators.push_back(nullptr);
                gtk_application_set_accels_for_action(application_, action.c_str(), accelerators.data());
            }
            // Appending copies the item's attributes, so the accelerator shown for an editing item
            // has to be set before this.
            g_menu_append_item(section, entry.get());
        }
        closeSection();
        if (menu.listsWindows) {
            // The application's one window, brought forward when chosen.
            g_menu_append(section, "Halvorn", "app.show-main-window");
            closeSection();
        }
        // closeSection has always left one new, empty section behind, which is dropped here.
        g_object_unref(section);
        g_menu_append_submenu(bar, menu.title.c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }

    GSimpleAction* showWindow = g_simple_action_new("show-main-window", nullptr);
    // The window is asked for at each activation, not kept, and may be null; then nothing happens.
    g_signal_connect(showWindow, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         if (GtkWindow* window = static_cast<MenuBar*>(data)->targets_.window())
                             gtk_window_present(window);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(showWindow));
    g_object_unref(showWindow);

    gtk_application_set_menubar(application_, G_MENU_MODEL(bar));
    g_object_unref(bar);
}

void MenuBar::showEditingKeys(GMenuItem* entry, const std::string& action, const std::vector<std::string>& keys)
{
    // The editing keys belong to whatever has the keyboard, as in a browser:
    // the page first (its own undo or clipboard handling), then the web
    // view's editing, then the main window's shortcut; in the shell's other
    // windows their focused widget. So they are no application accelerators,
    // which would come before all of these: the item only shows its key.
    if (keys.empty())
        return;
    // Only the first key is shown, but all of them act: with two keys for Redo, the menu names the
    // first and both go into editingKeys_.
    g_menu_item_set_attribute(entry, "accel", "s", keys.front().c_str());
    appendShortcuts(editingKeys_.get(), action, keys);
}

// Quit is tested before the window, so it works when there is none. Every other command needs a
// window, the editing ones included.
void MenuBar::performDesktopCommand(MenuCommand command)
{
    GtkWindow* window = targets_.window();
    if (command == MenuCommand::Quit) {
        targets_.quit();
        return;
    }
    if (!window)
        return;
    if (const char* editing = editingCommand(command)) {
        if (WebKitWebView* web = targets_.web())
            webkit_web_view_execute_editing_command(web, editing);
        return;
    }
    switch (command) {
    case MenuCommand::About:
        showAbout(window);
        break;
    // Hide has no separate form here and minimizes the window.
    case MenuCommand::Hide:
    case MenuCommand::Minimize:
        gtk_window_minimize(window);
        break;
    case MenuCommand::CloseWindow:
        // This asks the window to close, as its close button would, so a close-request handler can
        // still refuse.
        gtk_window_close(window);
        break;
    // This and Zoom read the window's own state instead of keeping a flag, so they stay right when
    // the window was changed by other means.
    case MenuCommand::ToggleFullScreen:
        if (gtk_window_is_fullscreen(window))
            gtk_window_unfullscreen(window);
        else
            gtk_window_fullscreen(window);
        break;
    case MenuCommand::Zoom:
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        break;
    // HideOthers and ShowAll, whose actions are disabled, would end here and do nothing.
    default:
        break;
    }
}

void MenuBar::showAbout(GtkWindow* window)
{
    // As the standard about panel: the name, the version and the icon. It is
    // not modal (GTK's own about dialog is, holding back the main window and
    // Quit), and as one of the application's windows it takes Quit itself.
    if (!about_) {
        // The window passed at the first showing becomes the parent; later calls only present the
        // same dialog. Hiding on close keeps about_ valid between showings.
        about_ = GTK_WINDOW(g_object_new(GTK_TYPE_ABOUT_DIALOG, "program-name", "Halvorn", "version", HALVORN_VERSION,
                                         "logo-icon-name", HALVORN_APP_ID, "transient-for", window, "application",
                                         application_, "hide-on-close", TRUE, nullptr));
    }
    gtk_window_present(about_);
}

} // namespace halvorn::gtk
