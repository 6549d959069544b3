#pragma once

#include "platform/Json.h"
#include "platform/MainQueue.h"
#include "platform/Reply.h"
#include "platform/Url.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::platform {

// What the desktop tells the application object, on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual bool applicationShouldTerminateAfterLastWindowClosed() const = 0;
    // Files handed to the application (from the file manager or a second launch).
    virtual void applicationOpenUrls(const std::vector<Url>& urls) = 0;
    // The application has been asked to end. The main loop runs on, with
    // the windows hidden, until `done` is called; then it ends.
    virtual void applicationWillTerminate(Task done) = 0;
};

// The application object of the desktop.
class Application {
public:
    virtual ~Application() = default;
    // Ends the application: its delegate finishes (applicationWillTerminate),
    // then the main loop ends, and the process with it. Once.
    virtual void terminate() = 0;
    // Brings the application to the front, ignoring other applications.
    virtual void activate() = 0;
};

// The one label shown over the web view while the server starts.
class StatusLabel {
public:
    virtual ~StatusLabel() = default;
    virtual void hide() = 0;
};

struct Rgb {
    int red = 0, green = 0, blue = 0; // 0-255
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct UserScript {
    std::string source;
    // Every user script runs at document start in the main frame only.
};

struct MainWindowSpec {
    std::string title;
    int contentWidth = 0, contentHeight = 0;
    int minimumWidth = 0, minimumHeight = 0; // of the whole frame
    std::string frameName;                   // the frame is remembered under this name
    Rgb lightPaper, darkPaper;               // followed live with the desktop's colour scheme
    int statusPointSize = 0;
    std::vector<UserScript> userScripts;     // in injection order
    std::string plainChannel;                // script-message name without replies
    std::string replyChannel;                // script-message name with replies
    bool scriptsCanOpenWindows = false;
    bool inspectable = false;
};

enum class NavigationDecision { Allow, Cancel, Download };
// A click on a link (the user's, or a script's click()) or any other navigation.
enum class NavigationKind { LinkClick, Other };
// Whether the user's own click or key press started a request, or a script alone.
enum class StartedBy { UserGesture, Script };

// Why a load of the main frame ended without completing.
enum class LoadFailure {
    Cancelled, // stopped or replaced: a navigation refused by the policy, a newer load, a download, a stop
    Failed,    // the page could not be had: no connection, no answer
};
enum class ProcessEnd { Crashed, Requested };
enum class PermissionDecision { Grant, Deny };
enum class CaptureType { Camera = 0, Microphone = 1, CameraAndMicrophone = 2 };

struct EvaluationResult {
    std::optional<std::string> value; // the script's value as text
    std::optional<std::string> error; // the error's description
};

// The main web view. Its loads are started and watched by the shell
// (PageLoads), which also holds them to their time limit.
class WebView {
public:
    virtual ~WebView() = default;
    virtual void load(const Url& url) = 0;
    // Loads the document that is shown again.
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    // Ends the page's web process; the view starts a new one at its next
    // load. The end is reported as requested, not as a crash.
    virtual void terminateWebProcess() = 0;
    virtual std::optional<Url> currentUrl() const = 0;
    // Fire and forget: the result and any error are dropped.
    virtual void evaluate(const std::string& script) = 0;
    virtual void evaluate(const std::string& script, std::function<void(EvaluationResult)> done) = 0;
    virtual bool canGoBack() const = 0;
    virtual void goBack() = 0;
    virtual double zoom() const = 0;
    virtual void setZoom(double zoom) = 0;
};

// Which frame posted a page message. A message that did not pass Halvorn's
// frame guard cannot tell: it is unguarded when the page's web process has
// the guard (the frame runs no script, so the guard never saw it, and another
// frame's script posted through its handlers), and unverified when it has none.
enum class MessageFrame { Main, Sub, Unguarded, Unverified };

// Where a script message came from, as far as the shell checks it.
struct ScriptMessageOrigin {
    MessageFrame frame = MessageFrame::Unverified;
    std::optional<Url> mainFrameUrl = std::nullopt;
};

// What the web view asks of the shell; every call comes on the main thread.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual NavigationDecision decidePolicy(const std::optional<Url>& url, NavigationKind kind) = 0;
    // The main frame's loads, event by event as the engine tells them; what
    // they mean is the shell's to say (PageLoads). A load begins...
    virtual void loadStarted() = 0;
    // ...puts its document, of address `url`, in place...
    virtual void loadCommitted(const std::optional<Url>& url) = 0;
    // ...may fail, before or after it commits (the view shows no error page
    // of its own)...
    virtual void loadFailed(const std::optional<Url>& url, LoadFailure failure) = 0;
    // ...and ends, failed or not.
    virtual void loadFinished() = 0;
    // A pop-up. No second web view is ever made: the delegate loads or hands on the URL.
    virtual void createWebView(const std::optional<Url>& url, StartedBy startedBy) = 0;
    // Answers the chosen files, or nothing when the picker was cancelled.
    virtual void runOpenPanel(bool allowsMultipleSelection,
                              std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    virtual void runAlert(const std::string& message, std::function<void()> done) = 0;
    virtual PermissionDecision requestMediaCapture(const std::optional<Url>& origin, CaptureType type) = 0;
    // The page's web process ended: it crashed, or was ended on purpose
    // (WebView::terminateWebProcess), and the page with it.
    virtual void webContentProcessDidTerminate(ProcessEnd end) = 0;
    // A download the page started: answers the path to save it to, or nothing
    // to refuse it. `page` is the main frame's address when it asks.
    virtual void decideDownloadDestination(const std::optional<Url>& page, const std::string& suggestedName,
                                           std::function<void(std::optional<std::string>)> done) = 0;
    // Messages on the plain channel; the body is absent when it is not JSON,
    // and always but for the main frame's.
    virtual void didReceiveScriptMessage(MessageFrame frame, const std::optional<json::Value>& body) = 0;
    virtual void didReceiveScriptMessage(const ScriptMessageOrigin& origin, const std::optional<json::Value>& body,
                                         Reply reply) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    // Shows the window, makes it key and brings the application forward.
    virtual void present() = 0;
    // A message in place of the page, on the paper colour, until hidden.
    virtual void showMessage(const std::string& text) = 0;
    virtual void hideMessage() = 0;
};

enum class AlertStyle { Informational, Warning };
enum class AlertPlacement {
    Application, // the whole application's: it stands alone, and an alert is modal for all of it
    Sheet,       // attached to the main window
};

struct AlertSpec {
    std::string message = {};
    std::string informativeText = {};
    std::vector<std::string> buttons = {}; // the first is the default; none gives one "OK"
    AlertStyle style = AlertStyle::Warning;
    AlertPlacement placement = AlertPlacement::Application;
};

struct FileChooserSpec {
    bool chooseFolders = false; // folders only; otherwise files only
    bool allowsMultipleSelection = false;
    std::optional<std::string> acceptLabel = std::nullopt;
    std::optional<std::string> message = std::nullopt;
    std::optional<std::string> startFolder = std::nullopt;
    AlertPlacement placement = AlertPlacement::Application;
};

struct SaveChooserSpec {
    std::optional<std::string> startFolder = std::nullopt;
    std::string suggestedName = {};
    AlertPlacement placement = AlertPlacement::Application;
    // A check box the chooser also offers, with this label, unticked.
    std::optional<std::string> checkBox = std::nullopt;
};

struct SaveChooserAnswer {
    std::optional<std::string> path = std::nullopt; // nothing when cancelled
    bool checked = false;                           // the check box, whichever way the chooser closed
};

struct ProgressSpec {
    std::string message = {};
    std::string detail = {}; // the line under the bar
    std::string cancelButton = "Cancel";
};

// An open progress window: a message, a bar, a line of detail and a button
// that cancels. Destroying it closes it.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // `fraction` from 0 to 1.
    virtual void update(double fraction, const std::string& detail) = 0;
};

// Closes an alert that is still open, answering it as its first button
// would; once the alert has been answered it does nothing.
using CloseAlert = std::function<void()>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Answers the index of the button used.
    virtual CloseAlert showAlert(const AlertSpec& settings, std::function<void(std::size_t button)> done) = 0;
    // Answers the chosen paths, or nothing when cancelled.
    virtual void chooseFiles(const FileChooserSpec& settings,
                             std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    // Answers the path to save to, or nothing when cancelled. A file already
    // there is answered only once the user has agreed to replace it.
    virtual void chooseSaveFile(const SaveChooserSpec& settings, std::function<void(SaveChooserAnswer)> done) = 0;
    // A window of the whole application that shows how work goes on, and
    // holds nothing back: the page and every other window stay usable.
    // `cancelled` is called when the user cancels (its button or its close
    // button), after it has closed.
    virtual std::unique_ptr<ProgressWindow> showProgress(const ProgressSpec& settings, std::function<void()> cancelled) = 0;
};

// Hands URLs to the desktop's default application for their scheme or type.
class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    virtual void open(const Url& url) = 0;
};

// Makes the window and its web view.
class Toolkit {
public:
    virtual ~Toolkit() = default;
    virtual std::unique_ptr<StatusLabel> makeStatusLabel(const std::string& text) = 0;
    struct MainWindow {
        std::unique_ptr<Window> window;
        std::shared_ptr<WebView> web;
    };
    virtual MainWindow makeMainWindow(const MainWindowSpec& settings, StatusLabel& status, WebViewDelegate& delegate) = 0;
};

} // namespace halvorn::platform
