#pragma once

#include "platform/Location.h"
#include "platform/Menu.h"
#include "platform/MainQueue.h"
#include "platform/QuitSignals.h"
#include "platform/Speech.h"
#include "platform/Ui.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::gtk {

// What the entry hands the desktop.
struct DesktopStart {
    // The process's queues, which outlive the desktop.
    platform::MainQueue& main;
    platform::BackgroundQueue& background;
    // Taken over once the application can quit as its menu does.
    platform::QuitSignals& quitSignals;
    // The environment as it was when the process started, for what the
    // desktop's opener starts.
    std::vector<std::string> startingEnvironment;
    // The launch's startup notification, which the main window ends when it
    // is first shown.
    std::optional<std::string> activationToken;
};

// The application on the GTK desktop: the GtkApplication and everything the
// shell asks of the toolkit, the web engine and the machine's services.
// This header is toolkit-free so the entry can hold it.
class Desktop {
public:
    Desktop(int argc, char** argv, DesktopStart start);
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    ~Desktop();

    platform::MainQueue& mainQueue();
    platform::BackgroundQueue& backgroundQueue();
    platform::Application& application();
    platform::Toolkit& toolkit();
    platform::Dialogs& dialogs();
    platform::SystemOpener& opener();
    platform::MenuHost& menus();

    // Starts the toolkit and launches the web engine's first process now,
    // for the window `window` describes, before the application object
    // exists, so that the launch overlaps the rest of start-up; the main web
    // view takes that process over. Without it both start when the window
    // is made.
    void startWebEngine(const platform::MainWindowSpec& window);

    // Runs `task` on the main thread once the first page has loaded and its
    // first frames are on screen: for work that start-up must not wait for.
    void afterStartUp(platform::Task task);

    // <folder of the executable>/../share/halvorn, when it exists.
    const std::optional<std::filesystem::path>& resources() const;

    // Runs the application until it ends; answers the exit status.
    int run(platform::ApplicationDelegate& delegate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Shows one alert with no application around it and returns once it has
// been answered: for a launch that cannot go on and must say why.
void showAlertAlone(const char* programPath, const platform::AlertSpec& alert);

} // namespace halvorn::gtk
