#pragma once

#include "platform/MainQueue.h"
#include "platform/Menu.h"
#include "platform/PackageInstaller.h"
#include "platform/Process.h"
#include "platform/Ui.h"
#include "platform/Url.h"
#include "shell/core/AppLogNotices.h"
#include "shell/device/BetterDictation.h"
#include "shell/device/DeviceBridge.h"
#include "shell/page/HandOffs.h"
#include "shell/page/PageLoads.h"
#include "shell/server/Interpreter.h"
#include "shell/server/ServerHeadStart.h"
#include "shell/ui/PageAlerts.h"
#include "shell/ui/PageDownloads.h"
#include "shell/ui/ReloadPacing.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvorn {

// What the application object is built on. Everything here outlives it.
struct ShellPlatform {
    platform::MainQueue& main;
    platform::BackgroundQueue& background;
    platform::Application& app;
    platform::Toolkit& toolkit;
    platform::Dialogs& dialogs;
    // The desktop's opener, for the shell's own requests (the user guide)...
    platform::SystemOpener& opener;
    // ...and the one way from a page to it.
    PageHandOffs& handOffs;
    platform::MenuHost& menus;
    AppLogNotices& notices;
    // The system's package manager, asked for Python 3 when there is none.
    platform::PackageInstaller& packages;
    std::filesystem::path home;
    std::filesystem::path supportDir;
    // The bundle's resources; absent when Halvorn runs outside its bundle.
    std::optional<std::filesystem::path> resources;
    InterpreterSearch interpreters;
    // The environment as it was when the process started, before the desktop
    // set its own switches in it: the one the server inherits.
    std::vector<std::string> startingEnvironment;
    // The answers to the page that remember what it did before.
    PageAlerts& pageAlerts;
    PageDownloads& pageDownloads;
    ReloadPacing& crashReloads;
    // The main frame's loads, read from the web view's events.
    PageLoads& pageLoads;
    // The menu's offer of a better dictation model.
    BetterDictation& betterDictation;
    // The server when it was launched before the desktop started; absent
    // when start-up takes the usual road.
    std::shared_ptr<ServerHeadStart> headStart = nullptr;
};

// The one application object and the owner of all shell state. Every field
// is read and written on the main thread; its operations are thin and call
// into the subsystem that owns each rule.
class AppDelegate final : public std::enable_shared_from_this<AppDelegate>,
                          public platform::ApplicationDelegate,
                          public platform::WebViewDelegate {
public:
    AppDelegate(ShellPlatform platform, DeviceServices services);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate() override;

    // The application's lifecycle.
    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() const override { return true; }
    void applicationOpenUrls(const std::vector<platform::Url>& urls) override;
    void applicationWillTerminate(platform::Task done) override;

    // Start-up, on the start-up worker, which hands the launch to the main
    // thread; or, for a server that had a head start, on the main thread.
    void startServer();
    void launchServer(const platform::LaunchSpec& launch);
    void adoptHeadStart();
    std::optional<std::string> hubPath() const;
    std::optional<std::string> askForHub();
    std::optional<std::string> bundledPython() const;
    std::optional<std::string> pythonPath() const;

    // Reports; fail may be called on any thread.
    void fail(std::string_view title, std::string_view text);

    // The server's page.
    void open(const platform::Url& address);
    bool isOwn(const std::optional<platform::Url>& url) const;

    // Team files.
    void openTeamFile();
    void flushKits();

    // Menu commands.
    void goTo(const std::optional<std::string>& route);
    void goSettings();
    void goBack();
    void reloadPage();
    void zoomIn();
    void zoomOut();
    void zoomReset();
    void openGuide();

    // The web view's questions.
    platform::NavigationDecision decidePolicy(const std::optional<platform::Url>& url,
                                              platform::NavigationKind kind) override;
    void loadStarted() override;
    void loadCommitted(const std::optional<platform::Url>& url) override;
    void loadFailed(const std::optional<platform::Url>& url, platform::LoadFailure failure) override;
    void loadFinished() override;
    void createWebView(const std::optional<platform::Url>& url, platform::StartedBy startedBy) override;
    void runOpenPanel(bool allowsMultipleSelection,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void runAlert(const std::string& message, std::function<void()> done) override;
    platform::PermissionDecision requestMediaCapture(const std::optional<platform::Url>& origin,
                                                     platform::CaptureType type) override;
    void webContentProcessDidTerminate(platform::ProcessEnd end) override;
    void decideDownloadDestination(const std::optional<platform::Url>& page, const std::string& suggestedName,
                                   std::function<void(std::optional<std::string>)> done) override;
    void didReceiveScriptMessage(platform::MessageFrame frame, const std::optional<platform::json::Value>& body) override;
    void didReceiveScriptMessage(const platform::ScriptMessageOrigin& origin,
                                 const std::optional<platform::json::Value>& body, platform::Reply reply) override;

    // For tests and the front end.
    bool isQuitting() const { return quitting; }
    const std::optional<platform::Url>& serverAddress() const { return baseURL; }
    std::shared_ptr<platform::Process> serverProcess() const { return server; }

private:
    void buildMenu();
    void perform(platform::MenuCommand command, const std::optional<std::string>& route);
    void buildWindow();
    void showPythonDialog();
    void serverAnnounced(const std::optional<platform::Url>& address);
    void serverDidExit();
    void follow(const PageLoads::Outcome& outcome);
    void didFinishNavigation();

    ShellPlatform platform_;

    // The state record.
    const std::shared_ptr<DeviceBridge> device;
    std::unique_ptr<platform::Window> window;
    std::shared_ptr<platform::WebView> web;
    std::shared_ptr<platform::Process> server;
    std::optional<platform::Url> baseURL;
    const std::unique_ptr<platform::StatusLabel> status;
    std::vector<std::string> pendingKits;
    bool pageReady = false;
    bool quitting = false;
};

} // namespace halvorn
